// Each record of the configuration folder to and from its tree.
#pragma once

#include "vadro_common/config/format/document.h"
#include "vadro_common/config/peer_config.h"

namespace vadro_common::config {

/// Keys that the document lacks keep their value in `base`.
template <class Record>
Result<Record> read_record(const Document& document, Record base = {});

template <class Record>
Document write_record(const Record& record);

/// The values that the document gives in another kind where the record reads text. The record reads them as nothing,
/// which no one who wrote them meant.
template <class Record>
NotText find_not_text(const Document& document);

}  // namespace vadro_common::config
