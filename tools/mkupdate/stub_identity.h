// The publisher's identity written into the update stub before its package is appended: the
// manifest's execution level, the icon and the version information that Windows and Explorer
// show. Nothing asked for, the stub stays as it is.
#pragma once
#include <string>

#include "byte_io.h"
#include "config.h"
#include "status.h"
#include "version_info_writer.h"

namespace mkupdate {

// The version resource's contents for identity's [version_info].
VersionResourceContents VersionContentsOf(const IdentityConfig& identity);

// stubSource names the stub in messages.
Status ApplyIdentity(const IdentityConfig& identity, const std::string& stubSource, Bytes& stub);

}  // namespace mkupdate
