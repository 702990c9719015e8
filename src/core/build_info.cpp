// The version, operating system, feature words and recorded build commands.
#include "core/build_info.h"

#include "build_config.h"

const char *const version_string = TARVA_VERSION;
const char *const os_type = TARVA_OS_TYPE;

const char *const compiled_features[] = {
    "+digest", "+https", "+ipv6", "+iri", "+large-file",
    "+nls", "+ntlm", "+opie", "+psl", "+ssl/openssl",
};
const int compiled_features_count =
    static_cast<int>(sizeof compiled_features / sizeof compiled_features[0]);

namespace {
// An empty recorded string means the build did not record one.
const char *or_null(const char *s) { return s[0] ? s : nullptr; }
}

const char *const compilation_string = or_null(TARVA_COMPILATION_STRING);
const char *const link_string = or_null(TARVA_LINK_STRING);
