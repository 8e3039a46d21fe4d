// libwox_network: the module's network operations behind one exported table.
#include "check_drc.h"
#include "network_api.h"
#include "validate_access.h"

namespace {

const wox::sdk::NetworkOperations kOperations{
    wox::sdk::kNetworkOperationsVersion,
    &wox::check::identity::validate_access,
    &wox::check::drc::check_drc,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const wox::sdk::NetworkOperations*
wox_network_operations() {
  return &kOperations;
}
