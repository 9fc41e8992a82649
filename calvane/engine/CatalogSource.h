#pragma once
// The catalog object (Specifications) seen as the models' record source: the
// models load their rows through RecordSource (Engine.h) and never include the
// catalog itself.
#include <memory>

#include "calvane/engine/Engine.h"
#include "calvane/engine/TestCatalog.h"

namespace calvane {

// The catalog object seen as the models' record source (nullptr for nullptr).
std::shared_ptr<RecordSource> CatalogRecordSource(std::shared_ptr<Specifications> specifications);

}  // namespace calvane
