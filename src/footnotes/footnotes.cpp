/*
 * Lists, reads, creates, attaches and removes the footnotes of a package's footnotes part.
 * Footnotes::part loads the part, creating it on request, and adds the separator and
 * continuation-separator notes if missing. items() skips those special notes, and get() searches
 * items by parsed id. create ensures the two note styles exist, then builds a note whose id is one
 * above the largest present, filled with parsed blocks led by a reference mark. add creates such a
 * note and imports a reference run after the selected text of the main story, and Footnote::remove
 * deletes each matching footnoteReference across all story parts before deleting the note itself.
 */
#include "footnotes/footnotes.hpp"

#include <charconv>
#include <limits>
#include <set>

#include "definitions/elements.hpp"
#include "definitions/styles.hpp"
#include "package_schema/declared.hpp"
#include "package_schema/stories.hpp"
#include "schema/order.hpp"
#include "text/isolate.hpp"
#include "text_util/chars.hpp"
#include "xml/parser.hpp"

namespace footnotes {
namespace {

using text::kWordNamespace;

// Namespace declaration appended to each XML snippet built here, so every snippet parses on its
// own with the w prefix bound.
const std::string kDeclaration = " xmlns:w=\"" + std::string(kWordNamespace) + "\"";

struct Special {
    std::string_view type;
    std::string_view id;
};
// Notes that part() adds when missing, recognised by w:type alone; each gets the fixed id string
// listed here.
constexpr Special kSpecials[] = {{"separator", "-1"}, {"continuationSeparator", "0"}};

// The styles a new note uses: id, display name, kind, base, paragraph and
// run property fragments (each element with its attributes; the w
// declaration is appended).
struct NoteStyle {
    std::string_view id;
    std::string_view name;
    std::string_view kind;
    std::string_view base;
    std::vector<std::string_view> paragraph;
    std::vector<std::string_view> run;
};

// The note holds one paragraph whose single run contains an element named after the type, e.g.
// <w:separator/>.
std::string special_note(const Special& special) {
    return "<w:footnote" + kDeclaration + " w:type=\"" + std::string(special.type) + "\" w:id=\"" +
           std::string(special.id) +
           "\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"
           "<w:r><w:" +
           std::string(special.type) + "/></w:r></w:p></w:footnote>";
}

// A decimal 64-bit id with an optional sign and nothing else.
std::optional<int64_t> parse_id(std::string_view text) {
    // A leading + is dropped unless a - follows, because from_chars rejects + but accepts -; "+12"
    // gives 12, while "+-5" keeps its + and fails.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Empty text, a value outside int64 or trailing characters such as "12a" all give no value.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A note without w:type or with type "normal" is a user note; separators are not.
bool ordinary(const xml::Document& document, xml::NodeId note) {
    std::optional<std::string_view> type = attribute(document, note, "type");
    return !type || *type == "normal";
}

// The text without its leading Unicode white space.
std::string strip_leading_space(const std::string& text) {
    // Advances by the byte length of each leading space character, so multibyte spaces are skipped
    // whole and scanning stops at the first non-space.
    size_t at = 0;
    while (at < text.size()) {
        size_t length = text_util::unicode_space_at(text, at);
        if (length == 0) break;
        at += length;
    }
    return text.substr(at);
}

// Makes sure the style exists: looked up by id; added (on its base when the
// base exists) only when missing.
Result<void> ensure_style(const package::Package& package, const NoteStyle& style) {
    // Already present means nothing to do; any error other than Missing, such as a duplicated id,
    // is passed up.
    if (auto found = definitions::style_get(package, style.id))
        return {};
    else if (found.error().kind != error::Kind::Missing)
        return std::unexpected(found.error());
    // The base is used only if it exists; a missing base leaves the new style without w:basedOn
    // instead of making style_add fail.
    std::optional<std::string_view> base;
    if (auto found = definitions::style_get(package, style.base))
        base = style.base;
    else if (found.error().kind != error::Kind::Missing)
        return std::unexpected(found.error());
    // Each fragment is closed into a self-contained element, e.g. "<w:sz w:val=\"20\"" becomes
    // that text plus the declaration and "/>"; these strings must outlive the views handed to
    // style_add.
    std::vector<std::string> paragraph, run;
    for (std::string_view f : style.paragraph)
        paragraph.push_back(std::string(f) + kDeclaration + "/>");
    for (std::string_view f : style.run) run.push_back(std::string(f) + kDeclaration + "/>");
    std::vector<std::string_view> paragraph_views(paragraph.begin(), paragraph.end());
    std::vector<std::string_view> run_views(run.begin(), run.end());
    TRY(definitions::style_add(package, style.id, style.name, style.kind, base, paragraph_views,
                               run_views));
    return {};
}

}  // namespace

Result<std::vector<xml::NodeId>> notes(const xml::Document& document) {
    // A dead root gives Stale rather than an empty list.
    if (!document.live(document.root())) return std::unexpected(xml::stale());
    return definitions::children(document, document.root(), "footnote");
}

std::optional<std::string_view> attribute(const xml::Document& document, xml::NodeId node,
                                          std::string_view local) {
    return definitions::word_attribute(document, node, local);
}

Result<xml::Document> parse(std::string_view text) {
    return xml::parse_bytes_limited(text, xml::kMaxXmlBytes, xml::kMaxDepth);
}

Result<xml::Document> reference_run(int64_t id) {
    // A run styled FootnoteReference holding a footnoteReference whose w:id is the decimal id,
    // e.g. id 3 gives w:id="3".
    return parse("<w:r" + kDeclaration +
                 "><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference "
                 "w:id=\"" +
                 std::to_string(id) + "\"/></w:r>");
}

Result<int64_t> Footnote::id() const {
    // A missing or unparsable w:id is reported as Invalid, not Missing.
    std::optional<std::string> value = TRY(xml.attribute(node, kWordNamespace, "id"));
    std::optional<int64_t> parsed = value ? parse_id(*value) : std::nullopt;
    if (!parsed) return std::unexpected(Error::invalid("Invalid footnote ID"));
    return *parsed;
}

Result<std::string> Footnote::text() const {
    text::Story story = TRY(text::Story::new_native(xml, node, false));
    std::string projected = TRY(story.text_native());
    // Leading space is dropped because create puts a run holding a single space right after the
    // reference mark, and that space would otherwise start the text.
    return strip_leading_space(projected);
}

Result<uint64_t> Footnote::remove() const {
    std::string wanted = std::to_string(TRY(id()));
    // A set, so each part is edited once even when several stories share it.
    std::set<std::string> parts;
    {
        package::Locked data = TRY(package.lock());
        for (auto& story : TRY(package_schema::story_nodes(*data))) parts.insert(story.first);
    }
    uint64_t count = 0;
    for (const std::string& part : parts) {
        // The package lock is held only while the part is loaded, not during its edit.
        xml::Xml tree = TRY([&]() -> Result<xml::Xml> {
            package::Locked data = TRY(package.lock());
            return data->load_xml(part);
        }());
        count += TRY(tree.edit([&](xml::Document& document) -> Result<uint64_t> {
            // References are gathered before any removal, so the walk over element_ids sees the
            // tree unchanged.
            std::vector<xml::NodeId> marked;
            for (xml::NodeId id : document.element_ids())
                if (text::is(document, id, "footnoteReference") &&
                    attribute(document, id, "id") == std::optional<std::string_view>(wanted))
                    marked.push_back(id);
            for (xml::NodeId reference : marked) {
                // References no longer live are skipped but still counted in the returned total.
                if (!document.live(reference)) continue;
                std::optional<xml::NodeId> parent = document.parent(reference);
                // Only a run that holds nothing but its properties and the
                // reference goes with it; any other container keeps its
                // content and loses the reference alone.
                bool bare_run = parent && text::is(document, *parent, "r");
                // E.g. a run holding only w:rPr and the reference is removed whole; a run that
                // also has a w:t keeps it and loses just the reference.
                for (auto c = parent ? document.first_child(*parent) : std::nullopt; bare_run && c;
                     c = document.next_sibling(*c))
                    if (*c != reference && !text::is(document, *c, "rPr")) bare_run = false;
                TRY(document.remove(bare_run ? *parent : reference));
            }
            return static_cast<uint64_t>(marked.size());
        }));
    }
    // The note is removed last, after references in all parts are gone; the result is the number
    // of references matched.
    TRY(xml.edit([&](xml::Document& document) -> Result<void> { return document.remove(node); }));
    return count;
}

Result<std::optional<xml::Xml>> Footnotes::part(const package::Package& package, bool create) {
    package::Locked data = TRY(package.lock());
    std::optional<std::string> uri =
        TRY(package_schema::declared_uri(*data, kFootnotesClass, create));
    // With create false and no declared part, no value rather than an error.
    if (!uri) return std::nullopt;
    xml::Xml handle = TRY(data->load_xml(*uri));
    for (const Special& special : kSpecials) {
        bool present = false;
        {
            // The read lock is released before the edit on the same handle below.
            xml::XmlRead read = TRY(handle.read());
            for (xml::NodeId note : TRY(notes(*read)))
                if (attribute(*read, note, "type") == std::optional(special.type)) present = true;
        }
        if (present) continue;
        xml::Document built = TRY(parse(special_note(special)));
        TRY(handle.edit([&](xml::Document& document) -> Result<void> {
            xml::NodeId root = document.root();
            size_t index =
                TRY(schema::insertion_position(document, root, kWordNamespace, "footnote"));
            // Missing special notes are added even when only reading, so items() and get() may
            // modify the part.
            TRY(document.import_at(built, built.root(), root, index));
            return {};
        }));
    }
    return handle;
}

Result<std::vector<Footnote>> Footnotes::items() const {
    std::optional<xml::Xml> handle = TRY(part(package_, false));
    std::vector<Footnote> out;
    if (!handle) return out;
    xml::XmlRead read = TRY(handle->read());
    for (xml::NodeId note : TRY(notes(*read)))
        if (ordinary(*read, note)) out.push_back(Footnote{package_, *handle, note});
    return out;
}

Result<Footnote> Footnotes::get(int64_t ident) const {
    // Notes whose id does not parse are skipped rather than failing the search; the first match
    // wins.
    for (Footnote& note : TRY(items()))
        if (auto id = note.id(); id && *id == ident) return std::move(note);
    return std::unexpected(Error::missing("No footnote with id " + std::to_string(ident)));
}

Result<Footnote> Footnotes::create(std::span<const std::string_view> blocks) const {
    std::vector<xml::Document> parsed;
    // One extra slot for the empty paragraph that may be put in front.
    parsed.reserve(blocks.size() + 1);
    for (std::string_view block : blocks) parsed.push_back(TRY(parse(block)));

    const NoteStyle styles[] = {
        {"FootnoteText",
         "footnote text",
         "paragraph",
         "Normal",
         {"<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\""},
         {"<w:sz w:val=\"20\"", "<w:szCs w:val=\"20\""}},
        {"FootnoteReference",
         "footnote reference",
         "character",
         "DefaultParagraphFont",
         {},
         {"<w:vertAlign w:val=\"superscript\""}},
    };
    // Both styles are ensured before the part is created, each one independently.
    for (const NoteStyle& style : styles) TRY(ensure_style(package_, style));

    std::optional<xml::Xml> handle = TRY(part(package_, true));
    if (!handle) panic("footnotes part missing after creation");
    // With no blocks, or a first block that is not a w:p, an empty paragraph is put first so the
    // reference mark has a paragraph to go into.
    if (parsed.empty() || !text::is(parsed.front(), parsed.front().root(), "p"))
        parsed.insert(parsed.begin(), TRY(parse("<w:p" + kDeclaration + "/>")));
    xml::Document mark = TRY(parse("<w:r" + kDeclaration +
                                   "><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>"
                                   "<w:footnoteRef/></w:r>"));
    xml::Document space =
        TRY(parse("<w:r" + kDeclaration + "><w:t xml:space=\"preserve\"> </w:t></w:r>"));

    xml::NodeId note = TRY(handle->edit([&](xml::Document& document) -> Result<xml::NodeId> {
        // Starting from 0 keeps new ids at 1 or above whatever ids the separators hold; e.g. notes
        // 1, 2 and 5 give a new id of 6.
        int64_t largest = 0;
        for (xml::NodeId existing : TRY(notes(document)))
            if (auto value = attribute(document, existing, "id"))
                if (auto id = parse_id(*value)) largest = std::max(largest, *id);
        // Ids never go below 1 and never wrap around.
        if (largest == std::numeric_limits<int64_t>::max())
            return std::unexpected(Error::invalid("Footnote ids are exhausted"));
        xml::Document shell = TRY(parse("<w:footnote" + kDeclaration + " w:id=\"" +
                                        std::to_string(largest + 1) + "\"/>"));
        xml::NodeId root = document.root();
        size_t index = TRY(schema::insertion_position(document, root, kWordNamespace, "footnote"));
        xml::NodeId added = TRY(document.import_at(shell, shell.root(), root, index));
        for (size_t k = 0; k < parsed.size(); ++k) {
            // Blocks are imported in order at index k of the new note.
            xml::NodeId block = TRY(document.import_at(parsed[k], parsed[k].root(), added, k));
            // Non-paragraph blocks such as tables get no style and no mark.
            if (!text::is(document, block, "p")) continue;
            xml::NodeId ppr = TRY(definitions::ensure(document, block, "pPr"));
            // FootnoteText is set only when the paragraph has no pStyle; a style given by the
            // caller is kept.
            if (!TRY(text::unique_child(document, ppr, "pStyle"))) {
                xml::NodeId style = TRY(definitions::ensure(document, ppr, "pStyle"));
                TRY(definitions::set_word_attribute(document, style, "val", "FootnoteText"));
            }
            // Only the first paragraph receives the mark and the space.
            if (k != 0) continue;
            // The mark goes right after pPr and the space right after the mark; e.g. pPr at 0 puts
            // the mark at 1 and the space at 2, ahead of the paragraph's own runs.
            size_t at = TRY(document.position(ppr)).second;
            TRY(document.import_at(mark, mark.root(), block, at + 1));
            TRY(document.import_at(space, space.root(), block, at + 2));
        }
        return added;
    }));
    return Footnote{package_, *handle, note};
}

Result<Footnote> Footnotes::add(const text::Range& span,
                                std::span<const std::string_view> blocks) const {
    // Checks the range before anything is created.
    TRY(span.check());
    if (span.original)
        return std::unexpected(Error::unsupported("Original text view is read-only"));
    xml::Xml main = TRY(package_.main_xml());
    // Only a range over the main document story may carry a footnote reference.
    if (!span.xml.same_state(main))
        return std::unexpected(
            Error::invalid("Footnote references belong in the main document story"));
    // The selection is measured under a read lock before the note exists.
    text::Selection selection = TRY([&]() -> Result<text::Selection> {
        xml::XmlRead read = TRY(main.read());
        return span.selection(read, false);
    }());
    Footnote note = TRY(create(blocks));
    int64_t id = TRY(note.id());
    xml::Document run = TRY(reference_run(id));
    TRY(main.edit([&](xml::Document& document) -> Result<void> {
        // The selection holds for the tree the range was measured on only.
        if (main.state().revision != span.revision)
            return std::unexpected(Error::stale(std::string(text::kStaleRange)));
        // Isolates the selected content within its paragraph; the run is placed after the last
        // isolated node, or at start_index when the selection is empty, so the reference follows
        // the selected text.
        text::Isolated isolated = TRY(text::isolate(document, selection, false));
        size_t index = isolated.start_index;
        if (!isolated.nodes.empty())
            index = TRY(document.position(isolated.nodes.back())).second + 1;
        TRY(document.import_at(run, run.root(), isolated.paragraph, index));
        return {};
    }));
    return note;
}

}  // namespace footnotes
