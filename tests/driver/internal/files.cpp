// Sessions for files, terminals and tunnels, and the commands that drive them. No export reaches either.
#include "../driver.h"
#include "native_ui/session/current_session.h"

namespace driver {
namespace {

using namespace kelvoran::client;
using namespace kelvoran::native_ui;

/// [the name of a ConnType, peer, password]: like zq_session_start.
Json start_session_for(const Json& arguments) {
    vadro::ConnType kind{};
    if (!ConnType_Parse(arguments.at(0).get<std::string>(), &kind)) throw std::invalid_argument("no such kind");
    const auto handler = std::make_shared<NativeHandler>(NativeHandler::Callbacks{nullptr, on_event, on_frame});
    const auto session = std::make_shared<Session>(
        LoginConfigHandler::for_peer(arguments.at(1).get<std::string>(), kind), arguments.at(2), handler);
    zq_session_close();
    current_session().replace({session, handler});
    session->reconnect();
    return nullptr;
}

Json send(Data command) {
    with_session([&](Session& session) { session.send(std::move(command)); });
    return nullptr;
}

/// The arguments are the command's fields, in their order.
template <class T, class... Fields>
Json command(const Json& arguments) {
    std::size_t next = 0;
    return send(T{arguments.at(next++).get<Fields>()...});
}

/// [id, from, to, is_remote, file_num]
template <class T>
Json transfer(const Json& arguments) {
    return send(T{{
        .path = arguments.at(1),
        .to = arguments.at(2),
        .id = arguments.at(0),
        .file_num = arguments.at(4),
        .include_hidden = true,
        .is_remote = arguments.at(3),
    }});
}

/// [terminal id, what to type into it]
Json type_into_terminal(const Json& arguments) {
    vadro::Message message;
    message.mutable_terminal_action()->mutable_open()->set_terminal_id(arguments.at(0));
    send(data::SendMessage{message});
    message.mutable_terminal_action()->mutable_data()->set_terminal_id(arguments.at(0));
    message.mutable_terminal_action()->mutable_data()->set_data(arguments.at(1).get<std::string>());
    return send(data::SendMessage{message});
}

using Text = std::string;

const Commands COMMANDS{
    {"start_session_for", start_session_for},
    {"start_transfer", transfer<data::StartTransfer>},
    {"add_pending_transfer", transfer<data::AddPendingTransfer>},
    {"resume_transfer", command<data::ResumeTransfer, int, bool>},
    {"cancel_transfer", command<data::CancelTransfer, int>},
    {"overwrite_choice", command<data::OverwriteChoice, int, int, bool, bool, bool>},
    {"prepare_dir_removal", command<data::PrepareDirRemoval, Text, int, bool, bool>},
    {"skip_removal_confirm", command<data::SkipRemovalConfirm, int>},
    {"remove_remote_dir", command<data::RemoveRemoteDir, int, Text>},
    {"remove_file", command<data::RemoveFile, Text, int, int, bool>},
    {"create_dir", command<data::CreateDir, Text, int, bool>},
    {"rename_file", command<data::RenameFile, int, Text, Text, bool>},
    {"add_port_forward", command<data::AddPortForward, Text, int, int>},
    {"remove_port_forward", command<data::RemovePortForward, int>},
    {"type_into_terminal", type_into_terminal},
};

}  // namespace
}  // namespace driver
