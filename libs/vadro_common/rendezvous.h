// The rendezvous protocol's messages, generated from protos/rendezvous.proto into the namespace `vadro`.
#pragma once

#include "vadro_common/protos/rendezvous.pb.h"

namespace vadro_common::protos {
namespace rendezvous = ::vadro;
}
