#include "client/io_loop/host_bounds.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "base/message.h"
#include "client/io_loop/host_notices.h"
#include "desktop/clipboard_proto.h"

namespace kelvoran::client {
namespace {

using google::protobuf::FieldDescriptor;
using vadro_common::LengthBound;

template <class Message>
const FieldDescriptor* field(int number) {
    return Message::descriptor()->FindFieldByNumber(number);
}

std::vector<LengthBound> all_bounds() {
    std::vector<LengthBound> bounds{
        {field<vadro::PeerInfo>(vadro::PeerInfo::kDisplaysFieldNumber), MOST_DISPLAYS},
        {field<vadro::SupportedResolutions>(vadro::SupportedResolutions::kResolutionsFieldNumber), MOST_RESOLUTIONS},
        {field<vadro::FileDirectory>(vadro::FileDirectory::kEntriesFieldNumber), MOST_LISTED_FILES},
        {field<vadro::MultiClipboards>(vadro::MultiClipboards::kClipboardsFieldNumber),
         desktop::MOST_CLIPBOARD_FORMATS},
        {field<vadro::EncodedVideoFrames>(vadro::EncodedVideoFrames::kFramesFieldNumber), MOST_FRAMES_AT_ONCE},
    };
    // Whatever the host has to say to the user.
    const std::initializer_list<const FieldDescriptor*> notices = {
        field<vadro::MessageBox>(vadro::MessageBox::kMsgtypeFieldNumber),
        field<vadro::MessageBox>(vadro::MessageBox::kTitleFieldNumber),
        field<vadro::MessageBox>(vadro::MessageBox::kTextFieldNumber),
        field<vadro::MessageBox>(vadro::MessageBox::kLinkFieldNumber),
        field<vadro::Misc>(vadro::Misc::kCloseReasonFieldNumber),
        field<vadro::Misc>(vadro::Misc::kElevationResponseFieldNumber),
        field<vadro::BackNotification>(vadro::BackNotification::kDetailsFieldNumber),
        field<vadro::LoginResponse>(vadro::LoginResponse::kErrorFieldNumber),
    };
    for (const FieldDescriptor* notice : notices) bounds.push_back({notice, LONGEST_NOTICE});
    std::ranges::copy(HostNotices::kept_fields(), std::back_inserter(bounds));
    return bounds;
}

}  // namespace

std::span<const LengthBound> host_message_bounds() {
    static const std::vector<LengthBound> bounds = all_bounds();
    return bounds;
}

}  // namespace kelvoran::client
