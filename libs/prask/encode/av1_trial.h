// Finds out once whether this machine encodes AV1 fast enough for it to be chosen unasked.
#pragma once

namespace prask {

/// Returns at once. Unless the option "av1-test" holds a verdict already, a thread of its own times the encoder and
/// stores "Y" or "N" there. Only the first call in a process can start that thread.
void test_av1();

}  // namespace prask
