// Names the peer protocol's packet without the cost of its generated code.
#pragma once

#include <memory>

namespace vadro {
class Message;
}

namespace base {

/// A finished packet on its way to any number of connections, which encode it concurrently.
using SharedMessage = std::shared_ptr<const vadro::Message>;

namespace protos {
namespace message = ::vadro;
}

}  // namespace base
