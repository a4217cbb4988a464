// Opening, locking, and the part store: finding, listing, reading, loading
// and recording parts, and the part handle.
#include "package/archive.hpp"
#include "package/kept.hpp"
#include "package/package.hpp"
#include "text_util/case.hpp"

namespace package {

namespace {

// Compared against the lowercased keys of names_, so a signature part is noticed whatever the case
// of its stored name.
constexpr std::string_view kSignaturePrefix = "/_xmlsignatures/";
// Reported by Part::check when the part's generation has moved since the handle was made.
constexpr std::string_view kStaleMessage = "Package part was removed or replaced";

// Names the part as the caller spelled it, not as it is stored.
Error no_such_part(std::string_view name) {
    std::string message = "No such OPC part: ";
    message.append(name);
    return Error::missing(std::move(message));
}

}  // namespace

// ---- opening ----

Result<PackageData> PackageData::open(std::string_view input) {
    // names_ maps each lowercased name to its stored spelling; rels_keys_ collects the keys whose
    // names rels_source takes for relationship parts, and know() keeps it in step for names added
    // later.
    CheckedArchive checked = TRY(check_archive(input));
    PackageData state;
    state.archive_ = std::move(checked.archive);
    state.names_ = std::move(checked.names);
    for (const auto& [key, stored] : state.names_)
        if (rels_source(stored)) state.rels_keys_.insert(key);

    // Content types are read before any relationship part, so their error wins when both are
    // broken.
    ContentTypes types = TRY(state.content_types());
    bool is_signed = types.names_signature();
    // Every relationship part must be well formed, whatever its source and
    // whether or not a signature was found already. The package's own
    // relationships are kept from this walk for finding the main part below:
    // nothing changes them in between.
    std::optional<std::vector<Relationship>> package_rels;
    for (const auto& [key, stored] : state.names_) {
        if (key.starts_with(kSignaturePrefix)) is_signed = true;
        std::optional<std::string> source = rels_source(stored);
        if (!source) continue;
        // Only the package's own relationships are parsed into a list; every other source is only
        // checked, and a true answer means a signature relationship was seen there.
        if (*source == "/") {
            package_rels = TRY(state.relationship_list("/"));
            for (const Relationship& r : *package_rels)
                if (r.type.find(kSignatureRelationshipMarker) != std::string::npos)
                    is_signed = true;
        } else if (TRY(state.check_relationships(*source))) {
            is_signed = true;
        }
    }
    // Set before the main part is found: load_xml makes every handle read-only from this, and
    // output() refuses to write a changed signed package.
    state.is_signed_ = is_signed;

    // Reached only when no stored name maps to the source "/"; relationship_list then gives the
    // answer or error for the absent part.
    if (!package_rels) package_rels = TRY(state.relationship_list("/"));
    const Relationship* office = nullptr;
    // office ends at the last match; the check below needs exactly one, so then it is that one,
    // and with none the count test fails before office (still null) is read.
    size_t count = 0;
    for (const Relationship& r : *package_rels) {
        if (r.type != kOfficeDocumentType && r.type != kStrictOfficeDocumentType) continue;
        ++count;
        office = &r;
    }
    // For example a package listing both a transitional and a strict officeDocument relationship
    // counts 2 and is refused.
    if (count != 1 || office->target_mode != "Internal")
        return std::unexpected(
            Error::invalid("DOCX needs exactly one internal officeDocument package relationship"));
    // resolve_target makes the target absolute against the package root, and existing() finds it
    // case-insensitively and returns its stored spelling.
    std::string target = TRY(resolve_target("/", office->target));
    std::string main = TRY(state.existing(target));
    // content_type(main) without reading the content types again: nothing
    // changed them since, and resolve_target refuses them as a target.
    std::string type = TRY(types.of(main));
    if (type != kMainContentType)
        return std::unexpected(
            Error::invalid("The officeDocument part is not a DOCX document main part"));
    state.main_ = std::move(main);
    return state;
}

// Copies of the returned Package share one PackageState, so they see each other's edits under the
// same lock.
Result<Package> Package::from_bytes(std::string_view input) {
    PackageData data = TRY(PackageData::open(input));
    Package package;
    package.state_ = std::make_shared<PackageState>();
    package.state_->data = std::move(data);
    return package;
}

// ---- locking ----

Locked::~Locked() {
    // An internal fault unwinding through the lock leaves the state in an
    // unknown condition; refuse every later use.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned = true;
}

// The Locked is built first, so the poisoned flag is read while holding the lock; on refusal it is
// released as it goes out of scope.
Result<Locked> Package::lock() const {
    Locked locked(state_);
    if (state_->poisoned) return std::unexpected(Error::invalid("Package state lock was poisoned"));
    return locked;
}

// ---- the part store ----

Result<std::string> PackageData::existing(std::string_view name) const {
    // The name's syntax is checked first, so a malformed name fails with that error rather than
    // with a missing part.
    TRY(part_uri(name));
    auto it = names_.find(text_util::ascii_lower(name));
    if (it == names_.end()) return std::unexpected(no_such_part(name));
    auto write = writes_.find(it->second);
    // A pending write with no bytes is a deletion and hides the part although its name stays
    // known.
    if (write != writes_.end() && !write->second) return std::unexpected(no_such_part(name));
    return it->second;
}

// Lists in lowercase-key order, with stored spellings, including parts added by put and not yet in
// the archive.
std::vector<std::string> PackageData::part_names() const {
    std::vector<std::string> out;
    out.reserve(names_.size());
    for (const auto& [key, stored] : names_) {
        auto write = writes_.find(stored);
        if (write != writes_.end() && !write->second) continue;
        out.push_back(stored);
    }
    return out;
}

Result<std::string> PackageData::read_entry(const std::string& stored) const {
    // Archive entry names lack the part name's leading slash.
    std::optional<size_t> index = archive_.find(std::string_view(stored).substr(1));
    if (!index) return std::unexpected(zip_error("specified file not found in archive"));
    const zip::Entry& entry = archive_.entries()[*index];
    // The declared size is checked before any inflation, so oversized metadata costs no read.
    if (is_metadata(stored) && entry.uncompressed_size > kMaxMetadataBytes)
        return std::unexpected(Error::invalid("OPC metadata exceeds the 8 MiB limit"));
    zip::ReadResult read = zip::read_entry(archive_, entry);
    // A size fault is reported before any other fault the read may carry.
    if (read.fault == zip::ReadFault::Size || read.data.size() > kMaxPartBytes)
        return std::unexpected(Error::invalid("ZIP payload size does not match the bounded index"));
    if (read.fault != zip::ReadFault::None)
        return std::unexpected(zip_error(zip::describe(read.fault)));
    if (verified_.size() != archive_.entries().size()) verified_.resize(archive_.entries().size());
    // Marks the entry as checked so output() can copy its compressed bytes without reading it
    // again.
    verified_[*index] = true;
    return std::move(read.data);
}

Result<std::string> PackageData::data(std::string_view name) const {
    std::string stored = TRY(existing(name));
    // Precedence: a loaded tree, then a pending kept tree (serialised once and cached), then
    // pending bytes, then the archive.
    if (auto loaded = xml_.find(stored); loaded != xml_.end())
        return loaded->second.handle.to_bytes();
    if (KeptTree* kept = pending_kept(stored)) {
        if (!kept->serialized) kept->serialized = TRY(serialize_kept(*kept));
        return *kept->serialized;
    }
    // existing() has refused a part whose pending write is a deletion.
    if (auto write = writes_.find(stored); write != writes_.end()) {
        const std::optional<std::string>& bytes = write->second;
        if (bytes) return *bytes;
    }
    return read_entry(stored);
}

Result<xml::Xml> PackageData::load_xml(std::string_view name) {
    std::string stored = TRY(existing(name));
    if (is_metadata(stored))
        return std::unexpected(
            Error::invalid("Use scoped content-type and relationship APIs for package metadata"));
    // Returns the cached handle, so every caller of one part works on the same tree.
    if (auto loaded = xml_.find(stored); loaded != xml_.end()) return loaded->second.handle;
    std::string bytes = TRY(data(stored));
    xml::Xml handle = TRY(xml::Xml::create(std::move(bytes)));
    handle.set_read_only(is_signed_);
    // The number kept with the handle is the revision flush last wrote back.
    xml_.emplace(stored, LoadedXml{handle, 0});
    return handle;
}

void PackageData::put(std::string_view name, std::optional<std::string> bytes) {
    // bytes without a value records a deletion.
    const std::string& stored = know(name);
    // Bytes from outside the kept tree replace what it held.
    if (stored == kContentTypesName)
        types_.reset();
    else
        rels_.erase(stored);
    writes_.insert_or_assign(stored, std::move(bytes));
}

const std::string& PackageData::know(std::string_view name) {
    // try_emplace keeps the first spelling: after "/Word/A.xml", know("/word/a.xml") returns
    // "/Word/A.xml".
    auto [it, fresh] = names_.try_emplace(text_util::ascii_lower(name), name);
    if (fresh && rels_source(name)) rels_keys_.insert(it->first);
    return it->second;
}

Result<void> PackageData::flush() {
    for (auto& [stored, loaded] : xml_) {
        // Only trees whose revision moved are serialised into writes_.
        uint64_t revision = loaded.handle.revision();
        if (revision == loaded.revision) continue;
        std::string bytes = TRY(loaded.handle.to_bytes());
        writes_.insert_or_assign(stored, std::move(bytes));
        loaded.revision = revision;
    }
    return flush_kept();
}

void PackageData::invalidate(const std::string& stored) {
    if (auto loaded = xml_.find(stored); loaded != xml_.end()) {
        // Moved out before erasing so the handle outlives the map entry and can be invalidated.
        xml::Xml handle = std::move(loaded->second.handle);
        xml_.erase(loaded);
        handle.invalidate();
    }
    // Bumping the generation makes every Part made before this report stale in check().
    ++generations_[stored];
}

std::optional<std::string> PackageData::owner(const xml::Xml& handle) const {
    // Linear over loaded trees, matched by shared state rather than by value.
    for (const auto& [stored, loaded] : xml_)
        if (loaded.handle.same_state(handle)) return stored;
    return std::nullopt;
}

uint64_t PackageData::generation(const std::string& stored) const {
    auto it = generations_.find(stored);
    // A part never invalidated is at generation 0, as a Part made before any invalidation records.
    return it == generations_.end() ? 0 : it->second;
}

// ---- the shared handle ----

Result<std::string> Package::resolve_part(std::string_view name) const {
    Locked state = TRY(lock());
    return state->existing(name);
}

Result<xml::Xml> Package::xml(std::string_view name) const {
    Locked state = TRY(lock());
    return state->load_xml(name);
}

Result<xml::Xml> Package::main_xml() const {
    Locked state = TRY(lock());
    // main() is read under the same lock as the load.
    return state->load_xml(state->main());
}

Result<Part> Package::part(std::string_view name) const {
    Locked state = TRY(lock());
    std::string stored = TRY(state->existing(name));
    // The Part remembers this generation; check() compares against it later.
    uint64_t generation = state->generation(stored);
    return Part{std::move(stored), *this, generation};
}

Result<std::string> Package::owner(const xml::Xml& handle) const {
    // A dead handle fails with its own error, before the package is locked.
    { TRY(handle.read()); }
    Locked state = TRY(lock());
    if (std::optional<std::string> stored = state->owner(handle)) return *stored;
    return std::unexpected(Error::invalid("Element does not belong to this package"));
}

Result<std::string> Package::main_part() const {
    Locked state = TRY(lock());
    return state->main();
}

Result<std::string> Package::relationship_target(std::string_view source,
                                                 std::string_view target) const {
    Locked state = TRY(lock());
    return state->relationship_target(source, target);
}

Result<void> Package::remove_relationship(std::string_view source, std::string_view id) const {
    Locked state = TRY(lock());
    return state->remove_relationship(source, id);
}

Result<zip::Buffer> Package::to_bytes() const {
    Locked state = TRY(lock());
    return state->output();
}

Result<Locked> Part::check() const {
    Locked state = TRY(package.lock());
    // The generation is compared first, so a replaced part reports stale even if its name still
    // exists; a deleted one then fails in existing(). The lock is handed back held.
    if (state->generation(uri) != generation) return std::unexpected(Error::stale(kStaleMessage));
    TRY(state->existing(uri));
    return state;
}

}  // namespace package
