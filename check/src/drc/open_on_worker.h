// Opening the GDS file on the loop's worker thread, where a FIFO may wait for its writer without
// holding up the loop, and giving up on that wait when the call is interrupted.
#pragma once

#include <string>
#include <string_view>

#include "event_loop.h"
#include "handles.h"
#include "result.h"

namespace wox::check::drc {

// Opens path read-only on the loop's worker; a FIFO waits there for its writer, as a blocking
// open does, and an interrupted wait wakes the worker again before returning. Fails with
// "{system description}" of the open (a directory fails as "Is a directory"), "background task
// failed" if the task never ran, or kInterrupted when the loop's interrupt check says so while
// the open is waited for.
[[nodiscard]] Result<UniqueFd, std::string> open_on_worker(EventLoop& loop, std::string_view path);

}  // namespace wox::check::drc
