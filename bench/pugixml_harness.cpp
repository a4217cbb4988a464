// Peer for bench/bench_xml.py: a small shared library over pugixml that the
// script loads with ctypes, so that pugixml parses in the same process, with
// the same allocator state and the same input bytes as quorvel._core.Xml, and
// is timed by the same Python clock. Built by the script with g++ against
// Debian's libpugixml-dev; never part of the module.
//
//     void*  pugixml_parse(const char* data, size_t size)  // a document, or null
//     size_t pugixml_save(void* document)                   // bytes of a raw save
//     void   pugixml_set_attribute(void* document)          // one edit on the root
//     void   pugixml_free(void* document)
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include <pugixml.hpp>

namespace {

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

}  // namespace

extern "C" {

// Parses a copy of `data` with parse_default, as load_buffer does for a
// caller that keeps its buffer (the module's parser also keeps its own copy).
void* pugixml_parse(const char* data, size_t size) {
    auto* document = new (std::nothrow) pugi::xml_document;
    if (!document) return nullptr;
    if (!document->load_buffer(data, size, pugi::parse_default)) {
        delete document;
        return nullptr;
    }
    return document;
}

size_t pugixml_save(void* document) {
    StringWriter writer;
    static_cast<pugi::xml_document*>(document)->save(writer, "", pugi::format_raw);
    return writer.out.size();
}

void pugixml_set_attribute(void* document) {
    pugi::xml_node root = static_cast<pugi::xml_document*>(document)->document_element();
    pugi::xml_attribute edited = root.attribute("edited");
    if (!edited) edited = root.append_attribute("edited");
    edited.set_value("yes");
}

void pugixml_free(void* document) { delete static_cast<pugi::xml_document*>(document); }

}  // extern "C"
