#pragma once

namespace pictavo {

// Scripts only from the bundle; fetches only to the bundle, the command channel and the
// image scheme (each also in the form the Windows web view gives custom schemes).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self' ipc: http://ipc.localhost; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: qvx: http://qvx.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost qvx: http://qvx.localhost";

}  // namespace pictavo
