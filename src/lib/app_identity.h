/*
 * Supplies the name, version, description and id used in help texts and the autostart entry.
 */
#pragma once

namespace pictavo {

inline constexpr const char* kProductName = "Pictavo";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kDescription = "A screenshot tool that lives in the notification area";
inline constexpr const char* kAppId = "com.norvane.pictavo";

}  // namespace pictavo
