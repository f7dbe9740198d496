#include "client/io_loop/host_bounds.h"

#include <algorithm>
#include <vector>

#include "base/message.h"
#include "client/io_loop/host_notices.h"

namespace kelvoran::client {
namespace {

using vadro_common::LengthBound;

template <class Message>
LengthBound bound(int number, std::size_t longest) {
    return {Message::descriptor()->FindFieldByNumber(number), longest};
}

std::vector<LengthBound> all_bounds() {
    std::vector<LengthBound> bounds{
        bound<vadro::PeerInfo>(vadro::PeerInfo::kDisplaysFieldNumber, MOST_DISPLAYS),
        bound<vadro::SupportedResolutions>(vadro::SupportedResolutions::kResolutionsFieldNumber, MOST_RESOLUTIONS),
        bound<vadro::FileDirectory>(vadro::FileDirectory::kEntriesFieldNumber, MOST_LISTED_FILES),
        bound<vadro::MultiClipboards>(vadro::MultiClipboards::kClipboardsFieldNumber, MOST_CLIPBOARD_FORMATS),
        bound<vadro::EncodedVideoFrames>(vadro::EncodedVideoFrames::kFramesFieldNumber, MOST_FRAMES_AT_ONCE),
        bound<vadro::MessageBox>(vadro::MessageBox::kMsgtypeFieldNumber, LONGEST_NOTICE),
        bound<vadro::MessageBox>(vadro::MessageBox::kTitleFieldNumber, LONGEST_NOTICE),
        bound<vadro::MessageBox>(vadro::MessageBox::kTextFieldNumber, LONGEST_NOTICE),
        bound<vadro::MessageBox>(vadro::MessageBox::kLinkFieldNumber, LONGEST_NOTICE),
        bound<vadro::Misc>(vadro::Misc::kCloseReasonFieldNumber, LONGEST_NOTICE),
        bound<vadro::Misc>(vadro::Misc::kElevationResponseFieldNumber, LONGEST_NOTICE),
        bound<vadro::BackNotification>(vadro::BackNotification::kDetailsFieldNumber, LONGEST_NOTICE),
        bound<vadro::LoginResponse>(vadro::LoginResponse::kErrorFieldNumber, LONGEST_NOTICE),
    };
    std::ranges::copy(HostNotices::kept_fields(), std::back_inserter(bounds));
    return bounds;
}

}  // namespace

std::span<const LengthBound> host_message_bounds() {
    static const std::vector<LengthBound> bounds = all_bounds();
    return bounds;
}

}  // namespace kelvoran::client
