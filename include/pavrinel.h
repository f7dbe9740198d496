/* The boundary between the window application and the core, libkelvoran. This header is valid C.
 *
 * - Call zq_init first. After that every function may be called from any thread.
 * - Text arguments are NUL-terminated UTF-8 and are only read during the call. Null counts as the empty text, and an
 *   ill-formed sequence as U+FFFD, except in a text that is to be stored (an option, a password, a setting, a peer's
 *   id), where that call is refused and nothing of it is stored, and in a socket's name, which is refused too.
 * - A `char*` result is compact JSON with its keys in ascending order, and a failure is {"error": message}. Release it
 *   with zq_string_free. Null means that no text could be made.
 * - Callbacks run on threads of the core, several at a time. What they are given is valid only during the call. They
 *   must return promptly, and must not call back into the core.
 */
#ifndef PAVRINEL_H
#define PAVRINEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pavrinel_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ---- Callbacks ---- */

/** A named event with its fields as a JSON object. */
typedef void (*zq_event_callback)(void* context, const char* name, const char* json);

/** A decoded picture: `height` rows, `stride` bytes apart, of pixels in the byte order blue, green, red, 255. */
typedef void (*zq_frame_callback)(void* context, int32_t display, const uint8_t* pixels, int32_t width, int32_t height,
                                  int32_t stride);

/** For a picture in a buffer of the platform's own. The core keeps it and never calls it. */
typedef void (*zq_pixel_buffer_callback)(void* context, int32_t display, void* pixel_buffer);

/** The application is to end, with the process exit status `status`. */
typedef void (*zq_quit_callback)(void* context, int32_t status);

typedef void (*zq_release_callback)(void* context);

/* ---- The core ---- */

/** Settles the application's name and presets, and starts the NAT test. `folder` is the application's data folder. */
void zq_init(const char* folder);

/** The user's language, such as "zh-Hans-CN". Message boxes are translated for it. */
void zq_set_locale(const char* locale);

/** Stores a general option, unless an administrator has fixed it. An empty value removes it. {} once it is stored and
 * in effect; an option that could not be stored keeps the value it had, and the error says why, as in "Failed to
 * write configuration file: the disk is full". */
char* zq_set_option(const char* key, const char* value);

/** Says how the core asks the application to quit: when another instance already hosts, or takes over. The callback
 * runs on any thread and must not wait for the main one. The core may end the process itself meanwhile, with the same
 * status. */
void zq_set_quit_callback(void* context, zq_quit_callback callback);

/** Says how the core asks the application to stop answering as the running instance, before it starts the instance
 * that takes over. The callback runs on any thread and must not wait for the main one. */
void zq_set_release_callback(void* context, zq_release_callback callback);

/** Where the application may keep a socket of its own named `name`: {"path": ...} in the folder of the core's sockets,
 * which is made for this user alone if it is missing. A path too long for a socket's address names the folder through
 * a descriptor that this process keeps open, so it holds only in this process. */
char* zq_socket_path(const char* name);

/** Releases a text that the core returned. Null is allowed. */
void zq_string_free(char* text);

enum { ZQ_LOG_ERROR = 1, ZQ_LOG_WARN = 2, ZQ_LOG_INFO = 3, ZQ_LOG_DEBUG = 4, ZQ_LOG_TRACE = 5 };

/** Writes a line of the application's into the core's log, with the time, the level and the module path, such as
 * "pavrinel", by which PAVRINEL_LOG chooses what is written. May come before zq_init. */
void zq_log(int32_t level, const char* module, const char* text);

/** {} when the desktop session that the window draws on and the host shares can be reached: here the X display that
 * DISPLAY names, which is opened once and closed again. Otherwise the error says what could not, as "DISPLAY is not
 * set" or "cannot open the X display \":1\"". May come before zq_init. */
char* zq_check_desktop_session(void);

/* ---- The host: sharing this screen ---- */

/** Starts the host, once, for the life of the process. False while option "custom-rendezvous-server" is empty. */
bool zq_agent_start(void);

/** {"damaged_settings", "id", "names_no_server", "online", "permanent_password_enabled", "permanent_password_set",
 * "reachable_by_address", "registered", "settings_damage", "temporary_password", "temporary_password_enabled"}. A
 * password that is not enabled admits no one, whether it is set or not. "reachable_by_address" is true while the host
 * listens for controllers that dial its address. "names_no_server" is true while no rendezvous server is named, so that
 * nothing can reach the host by id. "settings_damage" is null, or {"file", "reason", "copy", "no_copy"} while the
 * settings file is damaged: the host then takes no connection, as what the damage took may have kept people out.
 * "reason" says where and what is wrong, such as "Bad TOML data at line 7, column 1: the key 'whitelist' is given
 * twice"; "copy" is where the file is kept as it was, or empty, and "no_copy" then says why: "nothing_to_keep" (it is
 * no plain file), "enough" (as many copies of other damages are kept as a start makes), "disk_full" (a copy would take
 * the room left on the disk) or "failed". Once the file is mended or removed, the host takes connections again, and so
 * it does after zq_agent_accept_settings.
 *
 * "damaged_settings" lists every settings file whose damage the user should know of, each as {"file", "reason", "copy",
 * "no_copy", "lost", "refuses_connections"}: the identity file, the settings file and the local settings file, in that
 * order. The settings file is there while "settings_damage" describes it, with "refuses_connections" true. The others
 * take no connection away: what could be read of them has replaced them by the time they are listed, and they stay
 * listed until the process ends. The identity file is also listed while it cannot be written, and "reason" then says
 * why. Each of the three is listed too, until the process ends and with "refuses_connections" false, when the start
 * found it a link that can be neither read nor written, such as one into a folder that is not there and out of it again
 * by "..": "reason" then says so, and no change of it is stored. "lost" holds "permanent_password" when the file gave a
 * permanent password that could not be read, so that none is in effect, "changes" while it cannot be written, so that
 * no change outlives the process, and "settings" when it is such a link, so that none of what it was meant to name is
 * in effect. After these, for a damaged file of any of the three, it names each entry that the file held and that
 * could not be read, so that it is not in effect: its key as written, after its table's header as written and a dot,
 * such as "key_pair" or "options.b", each once. A key that reads as one of the three words above is given in double
 * quotes, as TOML may write it too. The entries are found by a look at each line that begins with a key and "=", so an
 * entry that did not begin a line of its own is not named. A name is valid UTF-8, each byte that is not becoming
 * U+FFFD, and a name of more than 128 bytes is cut and ends with "...". Only the first 32 in the file are named: a file
 * that lost more names no others. */
char* zq_agent_status(void);

/** Makes what can be read of the damaged settings file, as it is now, the settings in place of those held before,
 * stores them and lets the host take connections again. The file is kept beside first, whatever the number of copies,
 * unless a copy holds it already. False when the file is not damaged, or it could not be kept ("settings_damage" then
 * has an empty "copy", and "no_copy" says why), or the settings could not be stored. */
bool zq_agent_accept_settings(void);

/** Sets the permanent password, or clears it if empty. False if that is forbidden or could not be stored, and while the
 * settings file is damaged, which then changes no file. */
bool zq_agent_set_password(const char* password);

/** Says where news of incoming connections goes; null turns it off. Returns once no earlier callback is running.
 *
 *   "cm_add"     a connection is new or has changed: {"id", "peer_id", "name", "authorized", "keyboard", "clipboard",
 *                "audio", "file", ...}
 *   "cm_remove"  it has ended: {"close", "id"}
 *   "cm_chat"    its peer wrote: {"id", "text"}
 */
void zq_agent_set_cm_callback(void* context, zq_event_callback callback);

/** Lets in a connection that waits for approval. */
void zq_cm_authorize(int32_t connection);

/** Refuses or ends a connection. */
void zq_cm_close(int32_t connection);

/** `name` is "keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input" or "privacy_mode". */
void zq_cm_switch_permission(int32_t connection, const char* name, bool enabled);

/* ---- The controller: one session at a time ----
 *
 * Without a session the zq_session_ functions do nothing and give false. None of them waits for the host.
 */

/** Closes the current session and starts one to `peer`: an id, "id@server?key=...", or an address. "/r" after an id
 * asks for a relay. False, changing nothing, if `peer` is empty. Events can arrive before this returns.
 *
 *   "connection"       a transport is up: {"direct", "secured", "stream"}
 *   "msgbox"           a prompt, error or notice: {"link", "retry", "text", "title", "type"}
 *   "cancel_msgbox"    {"tag"}
 *   "peer_info"        {"current_display", "displays", "hostname", "platform"}
 *   "connected"        the login has succeeded
 *   "close_success"    the first picture has arrived
 *   "display"          the viewed display: {"x", "y", "w", "h"} with "scale", or with "index" after a switch
 *   "displays"         {"displays": [{"x", "y", "w", "h"}, ...]}. This and "display" come at once after a change,
 *                      but with the latest state only a few times a second from a host that keeps changing them
 *   "quality"          {"codec", "delay", "fps", "speed", "target_bitrate"}, null where unchanged
 *   "timing"           {"frames"} and the "_p50" and "_p95" of "decode", "host" and "e2e", in milliseconds
 *   "input_ack"        {"frame", "host_time_ms", "seq", "still"}
 *   "cursor_data"      {"height", "hotx", "hoty", "id", "rgba" (base64), "width"}
 *   "cursor_id"        {"id"}
 *   "cursor_position"  {"x", "y"}
 *   "focus"            {"caret", "dock", "kind", "menu_bar", "window"}
 */
bool zq_session_start(const char* peer, const char* password, void* context, zq_event_callback on_event,
                      zq_frame_callback on_frame, zq_pixel_buffer_callback on_pixel_buffer);

/** When this returns, none of the session's callbacks is running or will run again. */
void zq_session_close(void);

/** Answers a "msgbox" of type "input-password" or "re-input-password". */
void zq_session_login(const char* password);

/** Answers a "msgbox" of type "input-2fa" with the code that the user typed. With `trust_this_device` the host is asked
 * to spare this device the code from now on, which it grants only after the permanent password. */
void zq_session_send_2fa(const char* code, bool trust_this_device);

/** Answers the "msgbox" that says the host's identity could not be verified. Zero declines. */
void zq_session_continue_insecure(int32_t accept);

/* ---- The controller: input ---- */

/** Modifier bits. */
enum { ZQ_CONTROL = 1, ZQ_OPTION = 2, ZQ_COMMAND = 4, ZQ_SHIFT = 8 };

/** Kinds of mouse event. For the last two, x and y are the distance scrolled. */
enum { ZQ_MOUSE_MOVE = 0, ZQ_MOUSE_DOWN = 1, ZQ_MOUSE_UP = 2, ZQ_MOUSE_WHEEL = 3, ZQ_MOUSE_TRACKPAD = 4 };

enum { ZQ_BUTTON_LEFT = 1, ZQ_BUTTON_RIGHT = 2, ZQ_BUTTON_MIDDLE = 4, ZQ_BUTTON_BACK = 8, ZQ_BUTTON_FORWARD = 16 };

/** Presses and releases a key. `name` is one character, or a name such as "VK_RETURN", "VK_F5" or "LOCK_SCREEN". */
void zq_session_key(const char* name, uint32_t modifiers);

/** Presses a key, or releases it if `down` is zero. */
void zq_session_key_event(const char* name, int32_t down, uint32_t modifiers);

/** Types a text. */
void zq_session_text(const char* text);

/** `x` and `y` are in the host's desktop coordinates. */
void zq_session_mouse(int32_t kind, int32_t button, int32_t x, int32_t y);

/** Adds the position in sixteenths of a pixel of `display`, taken to be `ref_width` by `ref_height`. */
void zq_session_mouse_precise(int32_t kind, int32_t button, int32_t x, int32_t y, int32_t display, int32_t x16,
                              int32_t y16, int32_t ref_width, int32_t ref_height, uint32_t modifiers);

/** Scrolls by wheel steps or, if `precise`, by pixels. Fractions add up from call to call. */
void zq_session_scroll(int32_t precise, uint32_t modifiers, double dx, double dy);

/** A finger or a pen. */
typedef struct zq_contact {
    uint32_t id;
    int32_t x16; /**< In sixteenths of a pixel. */
    int32_t y16;
    uint32_t pressure;
    bool hover;
    int32_t tilt_x;
    int32_t tilt_y;
    uint32_t rotation;
    bool eraser;
    bool barrel;
} zq_contact;

/** Sends all the contacts of one moment. */
void zq_session_touch(int32_t pen, int32_t display, int32_t ref_width, int32_t ref_height, const zq_contact* contacts,
                      size_t count);

void zq_session_gamepad(uint32_t index, uint32_t buttons, int32_t left_x, int32_t left_y, int32_t right_x,
                        int32_t right_y, uint32_t left_trigger, uint32_t right_trigger, bool removed);

/** Asks for an "input_ack" once all input before it has taken effect. False if the host can't give one. */
bool zq_session_input_fence(int64_t seq);

/** These two replace the host's clipboard. A copy larger than the host takes is not sent. */
void zq_session_clipboard_text(const char* text);
void zq_session_clipboard_png(const uint8_t* png, size_t size);

/** Makes the copy on this desktop's clipboard the host's: its PNG picture, else its text, as the clipboard's sharing
 * sends them. Blocks while it reads the clipboard, which may take seconds and needs the copying application, this one
 * included, to answer: call it off the interface's thread. Answers {"pasted": "image"}, {"pasted": "text"}, or
 * {"pasted": ""} for a clipboard that holds neither. A copy larger than the host takes is not sent. A failure says
 * why in a sentence in the user's language. */
char* zq_session_paste_clipboard(void);

/* ---- The controller: what is shown ---- */

/** Shows the host's display at that index of its list, and streams it alone. An index that the host's latest list
 * lacks changes nothing. Whenever the host's list changes, the core goes on showing the display chosen where it has
 * moved in the list, or the host's first display while it is away, and tells of the display shown by a "display"
 * event with its index. */
void zq_session_switch_display(int32_t display);

/** Streams exactly these displays. */
void zq_session_capture_displays(const int32_t* displays, size_t count);

/** Asks for a region of a display, taken to be `ref_width` by `ref_height`, as a layer of detail of the `out` size over
 * the whole display at the `base` size. False if the host has no such layers. */
bool zq_session_view(int32_t display, int32_t x, int32_t y, int32_t width, int32_t height, int32_t ref_width,
                     int32_t ref_height, int32_t out_width, int32_t out_height, int32_t base_width,
                     int32_t base_height);

/** Switches the host's display to a resolution for a small screen, or back if `on` is zero. False if there is none. */
bool zq_session_mobile_resolution(int32_t on);

void zq_session_request_keyframe(int32_t display);

/** Turns the "focus" event on or off. */
void zq_session_subscribe_focus_report(bool on);

/* ---- Viewport arithmetic: pure functions ---- */

typedef struct zq_point {
    double x, y;
} zq_point;

typedef struct zq_motion {
    double dx, dy;
} zq_motion;

typedef struct zq_rect {
    double x, y, width, height;
} zq_rect;

typedef struct zq_view {
    double x, y, width, height;
    double out_width, out_height;
    double base_width, base_height;
} zq_view;

/** The nearest pixel inside `width` by `height`. */
zq_point zq_clamp_point(double x, double y, double width, double height);

/** The viewport origin that keeps `target` in view, clear of the edges by the fraction `margin` of the view. */
zq_point zq_follow_origin(double origin_x, double origin_y, double view_width, double view_height, double content_width,
                          double content_height, zq_rect target, double margin);

/** Pointer motion for a trackpad stroke that took `dt`: the faster, the further, up to three times. */
zq_motion zq_trackpad_motion(double dx, double dy, double dt, double scale);

/** What to pass to zq_session_view for a zoomed view. The region is empty when detail would gain nothing. */
zq_view zq_view_request(double view_x, double view_y, double view_width, double view_height, double display_width,
                        double display_height, double output_width, double output_height, double received_width);

/* ---- The control plane ----
 *
 * Those marked "blocks" talk to the server: keep them off the interface's thread.
 */

/** Gives the built-in address and release key, and applies the last configuration that was pulled. Call it once. */
void zq_control_configure(const char* url, const char* release_key);

bool zq_control_logged_in(void);

/** Blocks. {"ok": true}, or {"mfa_token"} when a code is needed too. A tenant from the settings overrides `tenant`. */
char* zq_control_login(const char* tenant, const char* email, const char* password);

/** Blocks. Answers like zq_control_login. */
char* zq_control_login_mfa(const char* mfa_token, const char* code);

/** Blocks. The session is dropped whatever the server says. */
void zq_control_logout(void);

/** {"release_key", "tenant", "url"}, each {"effective", "locked", "user"}. */
char* zq_control_settings(const char* default_tenant);

/** Blocks. Saves the user's values, and signs out if any value in force changes: {"logged_out"}. */
char* zq_control_set_settings(const char* url, const char* release_key, const char* tenant);

/** Blocks. Fetches, verifies, stores and applies the signed configuration: {"changed", "relays", "revisions"}. */
char* zq_control_pull(void);

/** The relays of the last pull: [{"name", "public_addr", "region", "status"}, ...]. */
char* zq_control_relays(void);

/** The options of the last pull, as an object. */
char* zq_control_policy(void);

/** Blocks. {"items": [{"alias", "kelvoran_id", "online", "status"}, ...]} */
char* zq_control_devices(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* PAVRINEL_H */
