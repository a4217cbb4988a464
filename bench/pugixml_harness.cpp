// Peer timing for bench/bench_xml.py: parses a file with pugixml's
// parse_default and serialises it (format_raw) REPEAT times, and prints the
// best parse and save times in milliseconds as "parse save". Built by the
// benchmark script with g++ against Debian's libpugixml-dev; never part of
// the module.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <pugixml.hpp>

namespace {

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE REPEAT\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int repeat = std::max(1, std::atoi(argv[2]));
    double parse = 1e300, save = 1e300;
    size_t saved = 0;
    for (int i = 0; i < repeat; ++i) {
        pugi::xml_document doc;
        auto start = std::chrono::steady_clock::now();
        pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size(), pugi::parse_default);
        parse = std::min(parse, since(start));
        if (!result) {
            std::fprintf(stderr, "pugixml: %s at %td\n", result.description(), result.offset);
            return 1;
        }
        StringWriter writer;
        writer.out.reserve(data.size() + data.size() / 8);
        start = std::chrono::steady_clock::now();
        doc.save(writer, "", pugi::format_raw);
        save = std::min(save, since(start));
        saved = writer.out.size();
    }
    std::printf("%.3f %.3f %zu\n", parse, save, saved);
    return 0;
}
