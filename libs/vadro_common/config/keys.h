// The keys of the options that the program reads. Unless a heading says otherwise they are general options, read
// with `Config::get_option` or `Config::get_bool_option`.
#pragma once

namespace vadro_common::config::keys {

// What a peer may do.
inline constexpr char ACCESS_MODE[] = "access-mode";
inline constexpr char ENABLE_KEYBOARD[] = "enable-keyboard";
inline constexpr char ENABLE_CLIPBOARD[] = "enable-clipboard";
inline constexpr char ENABLE_AUDIO[] = "enable-audio";
inline constexpr char ENABLE_FILE_TRANSFER[] = "enable-file-transfer";
inline constexpr char ENABLE_CAMERA[] = "enable-camera";
inline constexpr char ENABLE_TERMINAL[] = "enable-terminal";
inline constexpr char ENABLE_TUNNEL[] = "enable-tunnel";
inline constexpr char ENABLE_REMOTE_PRINTER[] = "enable-remote-printer";
inline constexpr char ENABLE_REMOTE_RESTART[] = "enable-remote-restart";
inline constexpr char ENABLE_RECORD_SESSION[] = "enable-record-session";
inline constexpr char ENABLE_BLOCK_INPUT[] = "enable-block-input";
inline constexpr char ENABLE_PRIVACY_MODE[] = "enable-privacy-mode";
inline constexpr char ALLOW_REMOTE_CONFIG_MODIFICATION[] = "allow-remote-config-modification";
inline constexpr char ALLOW_SCOPE_VIOLATION_ALARM[] = "allow-scope-violation-alarm";
inline constexpr char ALLOW_SCOPE_VIOLATION_CLOSE[] = "allow-scope-violation-close";

// Who is admitted.
inline constexpr char APPROVE_MODE[] = "approve-mode";
inline constexpr char VERIFICATION_METHOD[] = "verification-method";
inline constexpr char TEMPORARY_PASSWORD_LENGTH[] = "temporary-password-length";
inline constexpr char ALLOW_NUMERIC_ONE_TIME_PASSWORD[] = "allow-numeric-one-time-password";
inline constexpr char ALLOW_HIDE_CM[] = "allow-hide-cm";
inline constexpr char TWO_FACTOR[] = "2fa";
inline constexpr char BOT[] = "bot";
inline constexpr char ENABLE_TRUSTED_DEVICES[] = "enable-trusted-devices";
inline constexpr char TRUSTED_DEVICE_EXPIRATION_DAYS[] = "trusted-device-expiration-days";
inline constexpr char WHITELIST[] = "whitelist";
inline constexpr char ID_WHITELIST[] = "id-whitelist";
inline constexpr char ALLOW_ONLY_CONN_WINDOW_OPEN[] = "allow-only-conn-window-open";

// The host.
inline constexpr char STOP_SERVICE[] = "stop-service";
inline constexpr char ALLOW_AUTO_DISCONNECT[] = "allow-auto-disconnect";
inline constexpr char AUTO_DISCONNECT_TIMEOUT[] = "auto-disconnect-timeout";
inline constexpr char KEEP_AWAKE_DURING_INCOMING_SESSIONS[] = "keep-awake-during-incoming-sessions";
inline constexpr char ALLOW_AUTO_RECORD_INCOMING[] = "allow-auto-record-incoming";
inline constexpr char AUDIO_INPUT[] = "audio-input";
inline constexpr char ENABLE_ABR[] = "enable-abr";
inline constexpr char ENABLE_HWCODEC[] = "enable-hwcodec";
inline constexpr char MAX_FPS[] = "max-fps";
inline constexpr char AV1_TEST[] = "av1-test";
inline constexpr char PRIVACY_MODE_IMPL_KEY[] = "privacy-mode-impl-key";

// Servers and transports.
inline constexpr char CUSTOM_RENDEZVOUS_SERVER[] = "custom-rendezvous-server";
inline constexpr char RENDEZVOUS_SERVERS[] = "rendezvous-servers";
inline constexpr char RELAY_SERVER[] = "relay-server";
inline constexpr char API_SERVER[] = "api-server";
inline constexpr char KEY[] = "key";
inline constexpr char DIRECT_SERVER[] = "direct-server";
inline constexpr char DIRECT_ACCESS_PORT[] = "direct-access-port";
inline constexpr char ENABLE_LAN_DISCOVERY[] = "enable-lan-discovery";
inline constexpr char DISABLE_UDP[] = "disable-udp";
inline constexpr char ALLOW_DIRECT[] = "allow-direct";
inline constexpr char FORCE_ALWAYS_RELAY[] = "force-always-relay";
inline constexpr char ALLOW_RAW_RELAY[] = "allow-raw-relay";
inline constexpr char ALLOW_WEBSOCKET[] = "allow-websocket";
inline constexpr char WEBSOCKET_PORT[] = "websocket-port";
inline constexpr char ALLOW_INSECURE_TLS_FALLBACK[] = "allow-insecure-tls-fallback";
inline constexpr char RELAY_H2[] = "relay-h2";
inline constexpr char RELAY_H2_SERVER[] = "relay-h2-server";
inline constexpr char RELAY_QUIC[] = "relay-quic";
inline constexpr char RELAY_QUIC_SERVER[] = "relay-quic-server";
inline constexpr char VIDEO_DATAGRAMS[] = "video-datagrams";
inline constexpr char VIDEO_DATAGRAM_REPORT_MS[] = "video-datagram-report-ms";
inline constexpr char ALLOW_KCP_CONGESTION_CONTROL[] = "allow-kcp-congestion-control";
inline constexpr char ICE_SERVERS[] = "ice-servers";
inline constexpr char WEBRTC_VIDEO[] = "webrtc-video";
inline constexpr char ALLOW_WEBRTC_CONGESTION_CONTROL[] = "allow-webrtc-congestion-control";
inline constexpr char PROXY_URL[] = "proxy-url";
inline constexpr char PROXY_USERNAME[] = "proxy-username";
inline constexpr char PROXY_PASSWORD[] = "proxy-password";

// Local options: `get_local_option` and `LocalConfig`.
inline constexpr char LANG[] = "lang";
inline constexpr char ACCESS_TOKEN[] = "access_token";
inline constexpr char USER_INFO[] = "user_info";
inline constexpr char ENABLE_TCP_PUNCH[] = "enable-tcp-punch";
inline constexpr char ENABLE_UDP_PUNCH[] = "enable-udp-punch";
inline constexpr char ENABLE_IPV6_PUNCH[] = "enable-ipv6-punch";
inline constexpr char ENABLE_WEBRTC[] = "enable-webrtc";
inline constexpr char ENABLE_PORT_FORWARD_MUX[] = "enable-port-forward-mux";
inline constexpr char RELAY_FALLBACK_DELAY[] = "relay-fallback-delay";
inline constexpr char ALLOW_AUTO_RECORD_OUTGOING[] = "allow-auto-record-outgoing";
inline constexpr char VIDEO_SAVE_DIRECTORY[] = "video-save-directory";

// Set by a custom client alone: `get_builtin_option`.
inline constexpr char DISPLAY_NAME[] = "display-name";
inline constexpr char AVATAR[] = "avatar";
inline constexpr char DEFAULT_CONNECT_PASSWORD[] = "default-connect-password";
inline constexpr char ALLOW_LOGON_SCREEN_PASSWORD[] = "allow-logon-screen-password";
inline constexpr char ONE_WAY_CLIPBOARD_REDIRECTION[] = "one-way-clipboard-redirection";
inline constexpr char ONE_WAY_FILE_TRANSFER[] = "one-way-file-transfer";
inline constexpr char FILE_TRANSFER_MAX_FILES[] = "file-transfer-max-files";
inline constexpr char ALLOW_HTTPS_21114[] = "allow-https-21114";
inline constexpr char ALLOW_HOSTNAME_AS_ID[] = "allow-hostname-as-id";
inline constexpr char REGISTER_DEVICE[] = "register-device";
inline constexpr char DISABLE_CHANGE_PERMANENT_PASSWORD[] = "disable-change-permanent-password";
inline constexpr char DISABLE_UNLOCK_PIN[] = "disable-unlock-pin";
inline constexpr char ENABLE_PERM_CHANGE_IN_ACCEPT_WINDOW[] = "enable-perm-change-in-accept-window";
inline constexpr char USE_RAW_TCP_FOR_API[] = "use-raw-tcp-for-api";

// Fixed by a custom client: `get_hard_setting`.
inline constexpr char CONN_TYPE[] = "conn-type";
inline constexpr char DISABLE_TCP_LISTEN[] = "disable-tcp-listen";

}  // namespace vadro_common::config::keys
