import time

# Only a failing test ever waits this long, so it can be generous.
PATIENCE = 40


def wait_until(condition, what=None, timeout=PATIENCE):
    """Calls `condition` until it gives something true, and gives that."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout} s for {what or condition}")
        time.sleep(0.02)
    return value
