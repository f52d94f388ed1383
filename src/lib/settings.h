#pragma once
// The user's settings record. Its members, decoding and persistence are still to come; the
// record exists so the shared state and the start-up order are in place.

namespace pictavo {

struct Settings {};

}  // namespace pictavo
