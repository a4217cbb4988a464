// The embedded XSD set: the facts derived from it once per process (core
// namespaces, global element declarations, the import list of the root
// schema) and its libxml2 compilation, once per validating thread, through a
// short-lived private directory of the 23 files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <libxml/xmlschemas.h>

#include "error.hpp"

namespace xsd {

inline constexpr std::string_view kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
// The namespace-name prefix of the Office extension namespaces.
inline constexpr std::string_view kExtensionPrefix = "http://schemas.microsoft.com/";
// Embedded files are parsed with these limits.
inline constexpr size_t kMaxSchemaBytes = size_t{1} << 25;
inline constexpr size_t kSchemaDepth = 256;
// Names drawn for the temporary directory before giving up.
inline constexpr size_t kTemporaryAttempts = 65536;

struct Sources {
    std::string imports;
    std::vector<std::string> namespaces;           // target namespaces, owning the texts
    std::unordered_set<std::string_view> core;     // views into `namespaces`
    std::unordered_set<std::string> declarations;  // "{namespace}local"
    bool is_core(std::string_view uri) const { return core.contains(uri); }
    bool declared(std::string_view uri, std::string_view local) const;
};

// The shared Sources, or the failure text of their one build.
const Sources* sources(const std::string** failure);

// One libxml2 error as collected.
struct Collected {
    std::string message;
    int level = 0;
    std::string file;
    int line = 0;
    int column = 0;
    int domain = 0;
    int code = 0;
    const void* node = nullptr;
};

// The calling thread's compiled schema and validation context.
struct Compiled {
    xmlSchemaPtr schema = nullptr;
    xmlSchemaValidCtxtPtr context = nullptr;
};

// Compiles the set on the first call in a thread (or after a failed
// compilation) and keeps it until the thread ends.
Result<Compiled*> compiled(const Sources& sources);

// Borrows the thread's slot for one validation run; a nested run on the same
// thread is an internal fault.
class Borrow {
public:
    Borrow();
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
};

// The structured-error collector handed to libxml2 (user data: a
// std::vector<Collected>).
#if LIBXML_VERSION >= 21200
void capture(void* list, const xmlError* error);
#else
void capture(void* list, xmlErrorPtr error);
#endif

// Makes sure libxml2 is initialised (once per process).
void init_libxml();

}  // namespace xsd
