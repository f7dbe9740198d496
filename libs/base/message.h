// The peer protocol's messages, generated from protos/message.proto into the namespace `vadro`.
// The generated code is large: a header that only names a message should include "base/message_fwd.h".
#pragma once

#include "base/message_fwd.h"
#include "base/protos/message.pb.h"
