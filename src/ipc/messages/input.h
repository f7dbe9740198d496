// Input and helper-service payloads. No part of this program sends them or acts on them; they belong to the
// vocabulary of the channels so that other processes that do can share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/messages/one_of.h"
#include "ovumi/key.h"
#include "rt/prelude.h"

namespace kelvoran::ipc {

struct DataKeyboardMembers {
    struct Sequence {
        std::string text{};
    };
    struct KeyDown {
        ovumi::Key key{};
    };
    struct KeyUp {
        ovumi::Key key{};
    };
    struct KeyClick {
        ovumi::Key key{};
    };
    struct GetKeyState {
        ovumi::Key key{};
    };

    using Members = TypeList<Sequence, KeyDown, KeyUp, KeyClick, GetKeyState>;
};

/// A request to a keyboard helper.
struct DataKeyboard : OneOf<DataKeyboardMembers> {
    using OneOf::OneOf;
};

struct DataKeyboardResponseMembers {
    struct GetKeyState {
        bool state = false;
    };

    using Members = TypeList<GetKeyState>;
};

/// A keyboard helper's answer.
struct DataKeyboardResponse : OneOf<DataKeyboardResponseMembers> {
    using OneOf::OneOf;
};

struct DataMouseMembers {
    struct MoveTo {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct MoveRelative {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Down {
        ovumi::MouseButton button{};
    };
    struct Up {
        ovumi::MouseButton button{};
    };
    struct Click {
        ovumi::MouseButton button{};
    };
    struct ScrollX {
        int32_t length = 0;
    };
    struct ScrollY {
        int32_t length = 0;
    };
    struct Refresh {};

    using Members = TypeList<MoveTo, MoveRelative, Down, Up, Click, ScrollX, ScrollY, Refresh>;
};

/// A request to a mouse helper.
struct DataMouse : OneOf<DataMouseMembers> {
    using OneOf::OneOf;
};

struct DataControlMembers {
    struct Resolution {
        int32_t minx = 0;
        int32_t maxx = 0;
        int32_t miny = 0;
        int32_t maxy = 0;
    };

    using Members = TypeList<Resolution>;
};

/// A setting for an input helper.
struct DataControl : OneOf<DataControlMembers> {
    using OneOf::OneOf;
};

struct DataPortableServiceMembers {
    struct Ping {};
    struct Pong {};
    struct AuthToken {
        std::string token{};
    };
    struct AuthResult {
        bool accepted = false;
    };
    struct ConnCount {
        std::optional<uint64_t> count{};
    };
    struct Mouse {
        Bytes event{};
        int32_t conn_id = 0;
        std::string username{};
        uint32_t argb = 0;
        bool simulate = false;
        bool show_cursor = false;
    };
    struct Pointer {
        Bytes event{};
        int32_t conn_id = 0;
    };
    struct Key {
        Bytes event{};
    };
    struct RequestStart {};
    struct WillClose {};
    struct CmShowElevation {
        bool show = false;
    };

    using Members = TypeList<Ping, Pong, AuthToken, AuthResult, ConnCount, Mouse, Pointer, Key, RequestStart, WillClose,
                             CmShowElevation>;
};

/// A message to or from a helper service.
struct DataPortableService : OneOf<DataPortableServiceMembers> {
    using OneOf::OneOf;
};

}  // namespace kelvoran::ipc
