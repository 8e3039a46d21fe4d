// Reading trust-root files and directories within bounds, and the roots the environment names
// (see trust_roots.h); what the files hold is split by pem_blocks.cpp and indexed by
// trust_roots.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "handles.h"
#include "pem_blocks.h"
#include "system_trust_store.h"
#include "trust_roots.h"
#include "utf8.h"

namespace wox::check {
namespace {

struct CloseDir {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// A path as a message shows it: invalid UTF-8 replaced, so that the message stays text.
std::string quoted_path(std::string_view path) { return "'" + decode_utf8_lossy(path) + "'"; }

std::string too_large_text(std::string_view path) {
  return "the trust-root file " + quoted_path(path) + " is larger than 64 MiB";
}

std::string too_much_in_all_text(std::string_view path) {
  return "the trust-root files hold more than 64 MiB of certificates in all (the limit is passed "
         "at " +
         quoted_path(path) + ")";
}

// What an open() or opendir() that failed with `error` says of the path.
TrustSourceRead unopened(int error, const std::string& path) {
  if (error == ENOENT) return {TrustSourceState::Missing, error, false};
  if (error == ENOTDIR) {
    // A directory asked for where a file is; or a file under a path part that is not a directory.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    return {exists ? TrustSourceState::WrongKind : TrustSourceState::Missing, error, false};
  }
  return {TrustSourceState::Unreadable, error, false};
}

// The size of the pieces a trust-root file is read in; the interrupt check is asked between them.
constexpr std::size_t kReadStep = std::size_t{1} << 20;

// The note on a failed verification for what SSL_CERT_FILE named, when it gave no certificate.
std::string file_note(const TrustSourceRead& read) {
  std::string note = "SSL_CERT_FILE names ";
  switch (read.state) {
    case TrustSourceState::Read: return note + "a file with no PEM certificate";
    case TrustSourceState::Missing: return note + "a file that does not exist";
    case TrustSourceState::Unreadable:
      return note + "a file that cannot be read (" + system_error_text(read.error) + ")";
    case TrustSourceState::WrongKind: return note + "something that is not a regular file";
  }
  return note;
}

// What one directory of SSL_CERT_DIR was, as a relative clause: "which does not exist".
std::string directory_clause(const TrustSourceRead& read) {
  switch (read.state) {
    case TrustSourceState::Read: return "which holds no PEM certificate";
    case TrustSourceState::Missing: return "which does not exist";
    case TrustSourceState::Unreadable:
      return "which cannot be read (" + system_error_text(read.error) + ")";
    case TrustSourceState::WrongKind: return "which is not a directory";
  }
  return {};
}

std::string directory_phrase(const TrustSourceRead& read) {
  switch (read.state) {
    case TrustSourceState::Read: return "a directory with no PEM certificate";
    case TrustSourceState::Missing: return "a directory that does not exist";
    case TrustSourceState::Unreadable:
      return "a directory that cannot be read (" + system_error_text(read.error) + ")";
    case TrustSourceState::WrongKind: return "something that is not a directory";
  }
  return {};
}

struct DirectoryRead {
  std::string path;
  TrustSourceRead read;
};

// The note for what SSL_CERT_DIR named, when it gave no certificate: one directory by what it
// is, several each by its path ("SSL_CERT_DIR names '/a', which does not exist, and '/b', ...").
std::string directories_note(const std::vector<DirectoryRead>& directories) {
  std::string note = "SSL_CERT_DIR names ";
  if (directories.empty()) return note + "no directory";
  if (directories.size() == 1) return note + directory_phrase(directories.front().read);
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i > 0) note += i + 1 == directories.size() ? ", and " : ", ";
    note += quoted_path(directories[i].path) + ", " + directory_clause(directories[i].read);
  }
  return note;
}

}  // namespace

Result<TrustSourceRead, std::string> TrustRootsBuilder::add_pem_file(const std::string& path) {
  if (is_interrupted()) return Fail{std::string(kInterrupted)};
  // Only a regular file is opened: opening a device can act on it (a watchdog starts counting),
  // so the kind is known first, through any symbolic link.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return unopened(errno, path);
  if (!S_ISREG(named.st_mode)) return TrustSourceRead{TrustSourceState::WrongKind, 0, false};
  // Should the path be swapped in between, O_NONBLOCK keeps a FIFO from waiting for a writer
  // and O_NOCTTY a terminal from becoming ours; the check of the file opened refuses both.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.is_open()) return unopened(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return TrustSourceRead{TrustSourceState::Unreadable, errno, false};
  }
  if (!S_ISREG(st.st_mode)) return TrustSourceRead{TrustSourceState::WrongKind, 0, false};
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxTrustRootBytes) {
    return Fail{too_large_text(path)};
  }
  // One byte more than the size, so that a file of the size it claims is read to its end
  // without the buffer growing. The buffer is not filled first: the reads fill what is kept.
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  TrustRootText text{std::make_unique_for_overwrite<char[]>(room), 0, false};
  while (true) {
    if (text.size == room) {
      // The file has grown since it was measured.
      if (room > kMaxTrustRootBytes) return Fail{too_large_text(path)};
      room = std::min(std::max(room * 2, room + 4096), kMaxTrustRootBytes + 1);
      auto larger = std::make_unique_for_overwrite<char[]>(room);
      std::memcpy(larger.get(), text.bytes.get(), text.size);
      text.bytes = std::move(larger);
    }
    const std::size_t step = std::min(room - text.size, kReadStep);
    const ssize_t n = ::read(fd.get(), text.bytes.get() + text.size, step);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TrustSourceRead{TrustSourceState::Unreadable, errno, false};
    }
    if (n == 0) break;
    text.size += static_cast<std::size_t>(n);
    if (is_interrupted()) return Fail{std::string(kInterrupted)};
  }
  fd.reset();

  const auto holds = holds_certificate(text.view(), [this] { return !is_interrupted(); });
  if (!holds) return Fail{std::string(kInterrupted)};
  if (!*holds) return TrustSourceRead{TrustSourceState::Read, 0, false};
  // The text is kept whole until its certificates are needed: all of it counts.
  if (text.size > kMaxTrustRootBytes - std::min(bytes_kept_, kMaxTrustRootBytes)) {
    return Fail{too_much_in_all_text(path)};
  }
  keep(std::move(text));
  sources_.push_back(path);
  return TrustSourceRead{TrustSourceState::Read, 0, true};
}

Result<TrustSourceRead, std::string> TrustRootsBuilder::add_pem_directory(const std::string& path) {
  Dir dir(::opendir(path.c_str()));
  if (!dir) return unopened(errno, path);
  std::vector<std::string> names;
  while (true) {
    errno = 0;  // readdir says an error only through errno
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return TrustSourceRead{TrustSourceState::Unreadable, errno, false};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  dir.reset();
  std::sort(names.begin(), names.end());
  TrustSourceRead read;
  const std::size_t sources_before = sources_.size();
  for (const auto& name : names) {
    std::string file = path;
    file += '/';
    file += name;
    // What cannot be read, or is no regular file, adds nothing.
    auto added = add_pem_file(file);
    if (!added) return Fail{std::move(added).error()};
    read.has_certificates = read.has_certificates || added->has_certificates;
  }
  // The directory is the source, not each of its files.
  sources_.resize(sources_before);
  if (read.has_certificates) sources_.push_back(path);
  return read;
}

Result<std::shared_ptr<const TrustRoots>, std::string> load_trust_roots(
    const EnvironmentSnapshot& environment, const InterruptCheck& interrupted) {
  const std::string_view file = environment.get("SSL_CERT_FILE").value_or("");
  const std::string_view dirs = environment.get("SSL_CERT_DIR").value_or("");
  const bool has_file = !file.empty();
  const bool has_dirs = !dirs.empty();
  TrustRootsBuilder builder(interrupted);
  if (!has_file && !has_dirs) {
    if constexpr (kSystemRootsReadWhenVerifying) {
      builder.read_when_verifying(add_system_trust_roots);
      return std::move(builder).build();
    }
    auto added = add_system_trust_roots(builder);
    if (!added) return Fail{std::move(added).error()};
    return std::move(builder).build();
  }
  std::string note;
  if (has_file) {
    auto read = builder.add_pem_file(std::string(file));
    if (!read) return Fail{std::move(read).error()};
    note = file_note(*read);
  }
  if (has_dirs) {
    std::vector<DirectoryRead> directories;
    std::string_view list = dirs;
    while (!list.empty()) {
      const std::size_t colon = std::min(list.find(':'), list.size());
      if (colon > 0) {
        std::string path(list.substr(0, colon));
        auto read = builder.add_pem_directory(path);
        if (!read) return Fail{std::move(read).error()};
        directories.push_back({std::move(path), *read});
      }
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
    if (!note.empty()) note += "; ";
    note += directories_note(directories);
  }
  if (!builder.has_certificates()) builder.set_verification_note("(" + note + ")");
  return std::move(builder).build();
}

std::string with_trust_roots_note(std::string text, const TrustRoots& roots) {
  if (auto failure = roots.store_failure()) return std::move(*failure);
  if (roots.verification_note().empty()) return text;
  text += ' ';
  text += roots.verification_note();
  return text;
}

}  // namespace wox::check
