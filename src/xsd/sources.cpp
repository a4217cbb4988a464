#include "xsd/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

#include <libxml/parser.h>
#include <libxml/xmlschemastypes.h>

#include "embedded/xsd_files.hpp"
#include "text_util/utf8.hpp"
#include "xml/document.hpp"
#include "xml/parser.hpp"

namespace xsd {
namespace {

std::once_flag g_libxml_once;

struct Built {
    std::optional<Sources> sources;
    std::string failure;
};

Result<Sources> build() {
    Sources result;
    result.namespaces.reserve(embedded::kXsdFileCount);
    for (const embedded::XsdFile& file : embedded::xsd_files()) {
        auto parsed = xml::parse_bytes_limited(file.text, kMaxSchemaBytes, kSchemaDepth);
        if (!parsed) return std::unexpected(parsed.error());
        const xml::Document& document = *parsed;
        xml::NodeId root = document.root();
        std::optional<std::string_view> target = document.attribute(root, "", "targetNamespace");
        if (!target) panic("embedded XSD without targetNamespace");
        std::string uri(*target);
        for (auto child = document.first_child(root); child;
             child = document.next_sibling(*child)) {
            if (document.kind(*child) != xml::NodeKind::Element) continue;
            xml::NameView name = document.name(*child);
            if (name.uri != kSchemaNamespace) continue;
            if (name.local == "element") {
                if (auto local = document.attribute(*child, "", "name"))
                    result.declarations.insert(xml::braced(uri, *local));
            } else if (name.local == "include" || name.local == "import") {
                std::optional<std::string_view> location =
                    document.attribute(*child, "", "schemaLocation");
                bool bundled = false;
                if (location)
                    for (const embedded::XsdFile& other : embedded::xsd_files())
                        bundled |= other.name == *location;
                if (!bundled)
                    return std::unexpected(Error::invalid(
                        "XSD import is not a bundled local file: " + std::string(file.name)));
            }
        }
        result.imports += "<xs:import namespace=\"" + uri + "\" schemaLocation=\"" +
                          std::string(file.name) + "\"/>";
        result.namespaces.push_back(std::move(uri));
    }
    for (const std::string& uri : result.namespaces)
        if (!uri.starts_with(kExtensionPrefix)) result.core.insert(uri);
    return result;
}

// A fresh private directory: ".tmp" and six random letters or digits in the
// temporary directory, made with mode 0700 as mkdtemp does.
Result<std::filesystem::path> make_directory() {
    std::error_code failure;
    std::filesystem::path base = std::filesystem::temp_directory_path(failure);
    if (failure) return std::unexpected(Error::io(failure.value()));
    if (base.is_relative()) {
        base = std::filesystem::absolute(base, failure);
        if (failure) return std::unexpected(Error::io(failure.value()));
    }
    if (!text_util::valid_utf8(base.native()))
        return std::unexpected(Error::io(error::OsError{
            error::OsKind::Other, EILSEQ, "temporary directory path is not valid UTF-8"}));
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    for (size_t attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::string name = ".tmp";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        std::filesystem::path path = base / name;
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return std::unexpected(Error::io(errno));
    }
    return std::unexpected(Error::io(
        error::OsError{error::OsKind::AlreadyExists, EEXIST, "too many temporary files exist"}));
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error::io(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return std::unexpected(Error::io(code));
        }
        done += static_cast<size_t>(written);
    }
    if (::close(fd) != 0) return std::unexpected(Error::io(errno));
    return {};
}

// Removes the directory with everything in it when it goes out of scope.
struct Scratch {
    std::filesystem::path path;
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string describe(const std::vector<Collected>& records) {
    std::string text;
    for (const Collected& record : records) {
        if (!text.empty()) text += "; ";
        text += record.message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        text += " (level " + std::to_string(record.level) + ", file " +
                (record.file.empty() ? std::string("none") : record.file) + ", line " +
                std::to_string(record.line) + ", column " + std::to_string(record.column) +
                ", domain " + std::to_string(record.domain) + ", code " +
                std::to_string(record.code) + ")";
    }
    return text;
}

struct Slot {
    std::optional<Compiled> compiled;
    bool borrowed = false;
    ~Slot() {
        if (!compiled) return;
        xmlSchemaFreeValidCtxt(compiled->context);
        xmlSchemaFree(compiled->schema);
    }
};

thread_local Slot t_slot;

Result<Compiled> compile(const Sources& sources) {
    Scratch scratch{TRY(make_directory())};
    for (const embedded::XsdFile& file : embedded::xsd_files())
        TRY(write_file(scratch.path / std::string(file.name), file.text));
    std::string root = "<xs:schema xmlns:xs=\"" + std::string(kSchemaNamespace) + "\">" +
                       sources.imports + "</xs:schema>";
    std::filesystem::path all = scratch.path / "all.xsd";
    TRY(write_file(all, root));

    std::vector<Collected> records;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(all.c_str());
    if (!parser) panic("libxml2 could not create a schema parser context");
    xmlSchemaSetParserStructuredErrors(parser, capture, &records);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (!schema)
        return std::unexpected(
            Error::invalid("Bundled XSD compilation failed: " + describe(records)));
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
    if (!context) {
        xmlSchemaFree(schema);
        panic("libxml2 could not create a schema validation context");
    }
    xmlSchemaSetValidStructuredErrors(context, capture, nullptr);
    return Compiled{schema, context};
}

}  // namespace

bool Sources::declared(std::string_view uri, std::string_view local) const {
    return declarations.contains(xml::braced(uri, local));
}

void init_libxml() {
    std::call_once(g_libxml_once, [] {
        xmlInitParser();
        xmlSchemaInitTypes();
    });
}

const Sources* sources(const std::string** failure) {
    static const Built built = [] {
        Built result;
        Result<Sources> made = build();
        if (made)
            result.sources = std::move(*made);
        else
            result.failure = made.error().message;
        return result;
    }();
    if (!built.sources) {
        *failure = &built.failure;
        return nullptr;
    }
    return &*built.sources;
}

#if LIBXML_VERSION >= 21200
void capture(void* list, const xmlError* error) {
#else
void capture(void* list, xmlErrorPtr error) {
#endif
    if (!list || !error) return;
    auto* records = static_cast<std::vector<Collected>*>(list);
    records->push_back(Collected{
        error->message ? std::string(error->message) : std::string(),
        static_cast<int>(error->level), error->file ? std::string(error->file) : std::string(),
        error->line, error->int2, error->domain, error->code, error->node});
}

Result<Compiled*> compiled(const Sources& sources) {
    if (!t_slot.compiled) {
        init_libxml();
        t_slot.compiled = TRY(compile(sources));
    }
    return &*t_slot.compiled;
}

Borrow::Borrow() {
    if (t_slot.borrowed) panic("the thread's XSD validation context is already in use");
    t_slot.borrowed = true;
}

Borrow::~Borrow() { t_slot.borrowed = false; }

}  // namespace xsd
