#include <glib.h>

#include "lib/app_identity.h"
#include "platform/linux/linux_platform.h"

namespace pictavo {

AppFolders linux_app_folders() {
  std::filesystem::path data = g_get_user_data_dir();
  std::filesystem::path state = g_get_user_state_dir();
  std::filesystem::path runtime = g_get_user_runtime_dir();
  return {data / kAppId, state / kAppId, runtime};
}

}  // namespace pictavo
