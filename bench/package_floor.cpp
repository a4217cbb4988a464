// The floor of "open, edit one part, write it back" for one ZIP entry:
// inflate its raw DEFLATE stream (libdeflate), parse it (pugixml
// parse_default), save it (pugixml, raw format) and deflate the result
// (libdeflate, level 6). Built and run by bench_package.py; a benchmark
// peer only, never part of the package build.
//
//     package_floor RAW_DEFLATE_FILE UNCOMPRESSED_SIZE REPEAT
//
// prints the median milliseconds of each step and of the whole, one
// "name value" pair per line.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace {

// Buffers are allocated without being cleared, as a tight implementation
// would: only the bytes written are touched.
struct Buffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    explicit Buffer(size_t capacity) : data(new char[capacity]) {}
};

struct BufferWriter : pugi::xml_writer {
    Buffer out;
    size_t capacity;
    explicit BufferWriter(size_t reserve) : out(reserve), capacity(reserve) {}
    void write(const void* data, size_t size) override {
        if (out.size + size > capacity) {
            size_t grown = std::max(capacity * 2, out.size + size);
            Buffer bigger(grown);
            std::memcpy(bigger.data.get(), out.data.get(), out.size);
            bigger.size = out.size;
            out = std::move(bigger);
            capacity = grown;
        }
        std::memcpy(out.data.get() + out.size, data, size);
        out.size += size;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RAW_DEFLATE_FILE UNCOMPRESSED_SIZE REPEAT\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t size = std::strtoull(argv[2], nullptr, 10);
    int repeat = std::atoi(argv[3]);

    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
    std::vector<double> inflate_ms, parse_ms, save_ms, deflate_ms, total_ms;
    size_t check = 0;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (int i = 0; i < repeat; ++i) {
        auto t0 = Clock::now();
        Buffer text(size);
        size_t produced = 0;
        if (libdeflate_deflate_decompress(inflater, raw.data(), raw.size(), text.data.get(), size,
                                          &produced) != LIBDEFLATE_SUCCESS) {
            std::fprintf(stderr, "inflate failed\n");
            return 1;
        }
        auto t1 = Clock::now();
        pugi::xml_document document;
        if (!document.load_buffer(text.data.get(), produced, pugi::parse_default)) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
        auto t2 = Clock::now();
        BufferWriter writer(size + size / 8);
        document.save(writer, "", pugi::format_raw);
        auto t3 = Clock::now();
        size_t bound = libdeflate_deflate_compress_bound(deflater, writer.out.size);
        Buffer packed(bound);
        size_t n = libdeflate_deflate_compress(deflater, writer.out.data.get(), writer.out.size,
                                               packed.data.get(), bound);
        auto t4 = Clock::now();
        check += n;
        inflate_ms.push_back(ms(t0, t1));
        parse_ms.push_back(ms(t1, t2));
        save_ms.push_back(ms(t2, t3));
        deflate_ms.push_back(ms(t3, t4));
        total_ms.push_back(ms(t0, t4));
    }
    libdeflate_free_decompressor(inflater);
    libdeflate_free_compressor(deflater);
    std::printf("inflate %.3f\nparse %.3f\nsave %.3f\ndeflate %.3f\ntotal %.3f\ncheck %zu\n",
                median(inflate_ms), median(parse_ms), median(save_ms), median(deflate_ms),
                median(total_ms), check);
    return 0;
}
