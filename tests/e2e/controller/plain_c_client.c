/* Calls the core from C, with records passed and returned by value, and without a session. */
#include "pavrinel.h"

int main(void) {
    const zq_rect target = {400, 700, 10, 10};
    const zq_point origin = zq_follow_origin(500, 500, 200, 100, 1000, 1000, target, 0.1);

    zq_session_key(NULL, ZQ_SHIFT);
    zq_session_touch(0, 0, 0, 0, NULL, 5);
    zq_session_close();
    if (zq_session_start(NULL, NULL, NULL, NULL, NULL, NULL) || zq_session_input_fence(1)) return 1;
    return origin.x == 380 && origin.y == 620 ? 0 : 2;
}
