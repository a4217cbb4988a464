// Writing a package: the unchanged input back as it was, or a new archive in
// which every unchanged entry keeps its compressed bytes and metadata; the
// minimal new document; and saving to a file atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <set>

#include "package/archive.hpp"
#include "package/package.hpp"
#include "text_util/quote.hpp"

namespace package {
namespace {

constexpr std::string_view kLimitMessage =
    "Saved package exceeds the 10,000 entry or 1 GiB uncompressed limit";
constexpr uint32_t kNewEntryMode = 0100644u;

// The source's time when it is a valid DOS date and time, else 1980-01-01.
std::pair<uint16_t, uint16_t> kept_time(const zip::Entry& entry) {
    if (zip::valid_dos_datetime(entry.dos_date, entry.dos_time))
        return {entry.dos_date, entry.dos_time};
    return {zip::kDosDate1980, zip::kDosTimeMidnight};
}

zip::NewEntry new_entry(std::string_view part) {
    zip::NewEntry options;
    options.name = part.substr(1);
    options.external_attributes = kNewEntryMode << 16;
    return options;
}

}  // namespace

Result<zip::Buffer> PackageData::output() {
    TRY(flush());
    if (writes_.empty()) return archive_.buffer();
    if (is_signed_) return std::unexpected(Error::invalid(kSignedMessage));

    const std::vector<zip::Entry>& entries = archive_.entries();
    uint64_t count = 0, total = 0;
    // A part's pending write: none (its entry stands as it is), a deletion
    // (listed without bytes) or new bytes.
    struct PendingWrite {
        bool listed = false;
        const std::string* bytes = nullptr;
    };
    auto pending = [&](const std::string& part) {
        PendingWrite found;
        auto it = writes_.find(part);
        if (it == writes_.end()) return found;
        found.listed = true;
        const std::optional<std::string>& bytes = it->second;
        if (bytes) found.bytes = &*bytes;
        return found;
    };
    for (const zip::Entry& entry : entries) {
        std::string part = "/" + std::string(entry.name);
        PendingWrite write = pending(part);
        if (write.listed && !write.bytes) continue;
        ++count;
        total += write.bytes ? write.bytes->size() : entry.uncompressed_size;
    }
    for (const auto& [part, bytes] : writes_) {
        if (!bytes || archive_.find(std::string_view(part).substr(1))) continue;
        ++count;
        total += bytes->size();
    }
    if (count > kMaxEntries || total > kMaxTotalSize)
        return std::unexpected(Error::invalid(kLimitMessage));

    // Past the size limit the writer only counts: the remaining entries are
    // still verified in order, but no oversized archive is held in memory.
    zip::Writer writer(kMaxOutput);
    // Unchanged entries keep their compressed bytes, so the source's size is
    // a fair first guess of the result's.
    writer.reserve(archive_.bytes().size());
    std::set<std::string> written;
    for (size_t index = 0; index < entries.size(); ++index) {
        const zip::Entry& entry = entries[index];
        std::string part = "/" + std::string(entry.name);
        PendingWrite write = pending(part);
        if (write.listed && !write.bytes) continue;
        auto [date, time] = kept_time(entry);
        if (write.bytes) {
            zip::NewEntry options;
            options.name = std::string(entry.name);
            options.method = entry.method;
            options.dos_date = date;
            options.dos_time = time;
            options.host = entry.host();
            options.external_attributes = entry.external_attributes;
            TRY(writer.add(options, *write.bytes).context(kZipContext));
        } else {
            // Verify size and checksum before copying the compressed bytes,
            // once per package; a loaded tree answers for its part instead
            // of the archive.
            bool checked = index < verified_.size() && verified_[index] && !xml_.contains(part);
            if (!entry.is_folder() && !checked) TRY(data(part));
            std::optional<uint64_t> offset = archive_.data_offset(entry);
            if (!offset) return std::unexpected(zip_error("invalid local file header"));
            TRY(writer.copy(entry, archive_.raw_data(entry, *offset), date, time)
                    .context(kZipContext));
        }
        written.insert(std::move(part));
    }
    for (const auto& [part, bytes] : writes_) {
        if (!bytes || written.contains(part)) continue;
        TRY(writer.add(new_entry(part), *bytes).context(kZipContext));
    }
    TRY(writer.finish(archive_.comment()).context(kZipContext));
    if (writer.over_limit())
        return std::unexpected(Error::invalid("Saved archive exceeds the 512 MiB limit"));
    return std::make_shared<const std::string>(writer.take());
}

Result<std::string> new_package_bytes() {
    static constexpr std::string_view kTypes =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>";
    static constexpr std::string_view kRels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" "
        "Target=\"word/document.xml\"/>"
        "</Relationships>";
    static constexpr std::string_view kDocument =
        "<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/></"
        "w:document>";
    static_assert(kDocument.size() == 105);
    zip::Writer writer(kMaxOutput);
    for (auto [name, bytes] :
         {std::pair{"/[Content_Types].xml", kTypes}, std::pair{"/_rels/.rels", kRels},
          std::pair{"/word/document.xml", kDocument}}) {
        TRY(writer.add(new_entry(name), bytes).context(kZipContext));
    }
    TRY(writer.finish({}).context(kZipContext));
    return writer.take();
}

// ---- saving ----

namespace {

constexpr int kTempAttempts = 64;
constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

Error io_at(int code, std::string_view path) {
    Error error = Error::io(code);
    error.os.text += " at path " + text_util::quoted(path, text_util::QuoteStyle::Path);
    error.message = error.os.text;
    return error;
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    int fd = -1;
    std::string path;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

Result<void> save_file(const std::string& path, std::string_view bytes) {
    // The OS reads a NUL as the end of the path and would write elsewhere.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(Error::invalid("embedded null byte"));
    size_t slash = path.rfind('/');
    std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));

    TempFile temp;
    std::random_device entropy;
    std::mt19937_64 random(static_cast<uint64_t>(entropy()) << 32 | entropy());
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = directory + "/.tmp";
        for (int i = 0; i < 6; ++i) name.push_back(kTempAlphabet[random() % kTempAlphabet.size()]);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temp.fd = fd;
            temp.path = std::move(name);
            break;
        }
        if (errno != EEXIST || attempt + 1 == kTempAttempts)
            return std::unexpected(io_at(errno, name));
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(temp.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_at(errno, temp.path));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && ::fchmod(temp.fd, target.st_mode & 07777) != 0)
        return std::unexpected(Error::io(errno));
    if (::fsync(temp.fd) != 0) return std::unexpected(Error::io(errno));
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return std::unexpected(Error::io(errno));
    temp.keep = true;
    // The rename is durable only once the directory entry is on storage. The
    // file is in place by now, so a failure here is not reported as a failed
    // save.
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace package
