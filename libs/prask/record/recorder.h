// Keeps the video of one display in webm files, as it travels and without encoding it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/message_fwd.h"
#include "prask/codec_format.h"
#include "prask/pixels.h"
#include "rt/prelude.h"

namespace vadro {
class EncodedVideoFrame;
}

namespace prask {

/// An event in the life of a recording's file.
struct RecordState {
    enum class Kind : std::uint8_t {
        NewFile,
        NewFrame,
        WriteTail,   ///< The file is complete.
        RemoveFile,  ///< The file held nothing, or less than a second, and has been deleted.
    };

    Kind kind;
    std::string filename;  ///< With `NewFile`.
};

struct RecorderContext {
    std::function<void(const RecordState&)> tx;  ///< Optional; called on the thread that uses the recorder.
    std::string id;                              ///< The host's id, for the file name.
    std::string dir;                             ///< Made when missing; empty for the current folder.
    std::size_t display = 0;
    bool server = false;  ///< The host's side: files are "incoming", not "outgoing".
    bool camera = false;
};

class WebmRecorder;

/// Starts a new file whenever the size or the codec changes or time runs backwards. It touches the disk only once it
/// has a frame, and finishes its file when it is destroyed.
class Recorder {
public:
    explicit Recorder(RecorderContext context);
    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) noexcept;
    ~Recorder();

    /// Frames are refused until a key frame comes. So are H.264 and H.265, which the host stops sending once it hears
    /// of the recording. After a file could not be made every frame is refused.
    Result<> write_frame(const vadro::VideoFrame& frame, int width, int height);

    /// Writes the message's video frame, if it has one and that can be done.
    void write_message(const vadro::Message& message, int width, int height);

private:
    Result<> check(Size size, CodecFormat format);
    Result<> check_pts(const vadro::EncodedVideoFrame& frame, Size size, CodecFormat format);

    RecorderContext context_;
    std::unique_ptr<WebmRecorder> file_;
    std::optional<std::int64_t> last_pts_;
    bool check_failed_ = false;
};

}  // namespace prask
