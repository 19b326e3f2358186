// An update script on disk, opened as the update driver leaves it for the steps.
#pragma once
#include <string>

#include "framework/handles.h"
#include "script/script_format.h"
#include "tests/support/script_builder.h"

// Writes script to path and opens it for reading at its first record, just past its header;
// header receives the header for its counts. Invalid when the file cannot be written or opened.
CHandle OpenScriptAtRecords(const std::string& path, const Bytes& script, script::Header& header);
