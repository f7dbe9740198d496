/* The platform routines that the core library exports beside the functions of pavrinel.h. Their names come from the
 * first platform that the product ran on; each does what corresponds on this one. Any thread may call them.
 * A display is given by its id, which is its name in the peer protocol read as a number. */
#ifndef PAVRINEL_PLATFORM_H
#define PAVRINEL_PLATFORM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/** Blacks out the displays and blocks local input, or undoes that. */
bool MacSetPrivacyMode(bool on);

/** The number of modes that a display has at its current refresh rate. */
bool MacGetModeNum(uint32_t display, uint32_t* count);
/** Fills in up to `capacity` of them. No mode is high-density. */
bool MacGetModes(uint32_t display, uint32_t* widths, uint32_t* heights, bool* hidpis, uint32_t capacity,
                 uint32_t* count);
bool MacGetMode(uint32_t display, uint32_t* width, uint32_t* height);
bool MacSetMode(uint32_t display, uint32_t width, uint32_t height, bool try_hidpi);
/** Pixels to a point; 1 for an unknown display. */
float BackingScaleFactor(uint32_t display);

/** Always true: the permission to capture can be asked about. */
bool CanUseNewApiForScreenCaptureCheck(void);
/** Always 0, for unknown: there is no macOS version to tell. */
int majorVersion(void);
/** True when the display opens and has the extension needed. There is nobody to prompt. */
bool IsCanScreenRecording(bool prompt);
bool InputMonitoringAuthStatus(bool prompt);

/** Both always fail: the program never asks for an administrator's rights here. */
bool Elevate(const char* program, char* const* arguments);
bool MacCheckAdminAuthorization(void);

/** Hands each URL of a null-terminated list to the running instance, without waiting. */
void handle_open_urls(void* receiver, void* selector, void* application, const char* const* urls);
/** Hands an empty request to the running instance, without waiting. Always false. */
bool service_should_handle_reopen(void* receiver, void* selector, void* application, bool has_visible_windows);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif
