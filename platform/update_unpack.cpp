// Unpacking an update archive: a gzip-compressed tar whose single top folder
// holds the new copy. libarchive's secure extraction flags, and checks of our
// own before each entry is written: no path or link out of the folder, only
// files, folders and links, no set-uid bits, and bounds on the whole.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/update_tool.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_ENTRIES = 100000;
constexpr int64_t MAX_UNPACKED = int64_t{1} << 30;

// The path components of an entry's name, "." dropped; none when it is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  std::vector<std::string> out;
  for (const auto& part : fs::path(name)) {
    std::string s = part.string();
    if (s == "..") return std::nullopt;
    if (!s.empty() && s != ".") out.push_back(s);
  }
  return out;
}

// A symbolic link's target stays inside the top folder: relative, and never
// above it at any step. `depth` is how deep below the top the link stands.
bool contained(std::string_view target, size_t depth) {
  if (target.empty() || target[0] == '/') return false;
  int64_t level = static_cast<int64_t>(depth);
  for (const auto& part : fs::path(target)) {
    std::string s = part.string();
    if (s == "..") {
      if (--level < 0) return false;
    } else if (!s.empty() && s != ".") {
      ++level;
    }
  }
  return true;
}

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// One entry into `staging`, or why it is refused.
fw::Result<void> unpack_entry(archive* in, archive* out, archive_entry* e, const std::string& staging, std::string& top) {
  auto parts = components(archive_entry_pathname(e) ? archive_entry_pathname(e) : "");
  if (!parts || parts->empty()) return fw::err("the update holds an unsafe path");
  if (top.empty()) top = parts->front();
  if (parts->front() != top) return fw::err("the update holds more than one top folder");
  auto type = archive_entry_filetype(e);
  if (archive_entry_hardlink(e) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
    return fw::err("the update holds an entry that is not a file, a folder or a link");
  if (type == AE_IFLNK && !contained(archive_entry_symlink(e) ? archive_entry_symlink(e) : "", parts->size() - 2))
    return fw::err("the update holds a link that points outside it");
  fs::path dest(staging);
  for (size_t i = 1; i < parts->size(); ++i) dest /= (*parts)[i];
  if (parts->size() == 1) return {};  // the top folder is the staging folder itself
  archive_entry_set_pathname(e, dest.c_str());
  archive_entry_set_perm(e, archive_entry_perm(e) & 0777);  // no set-uid, set-gid or sticky bits
  if (archive_write_header(out, e) != ARCHIVE_OK) return fw::err(std::string("unpacking the update: ") + archive_error_string(out));
  if (type != AE_IFREG) return {};
  const void* block;
  size_t size;
  la_int64_t offset;
  int rc;
  while ((rc = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return fw::err(std::string("unpacking the update: ") + archive_error_string(out));
  if (rc != ARCHIVE_EOF) return fw::err(std::string("reading the update: ") + archive_error_string(in));
  return {};
}

}  // namespace

fw::Result<void> unpack(std::string_view archive_bytes, const std::string& staging) {
  ReadArchive in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return fw::err(std::string("reading the update: ") + archive_error_string(in.get()));
  WriteArchive out(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::string top;
  archive_entry* e = nullptr;
  size_t entries = 0;
  int64_t total = 0;
  int rc;
  while ((rc = archive_read_next_header(in.get(), &e)) == ARCHIVE_OK) {
    total += archive_entry_size(e);
    if (++entries > MAX_ENTRIES || total > MAX_UNPACKED) return fw::err("the update is too large to unpack");
    if (auto ok = unpack_entry(in.get(), out.get(), e, staging, top); !ok) return ok;
  }
  if (rc != ARCHIVE_EOF) return fw::err(std::string("reading the update: ") + archive_error_string(in.get()));
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fw::err(std::string("unpacking the update: ") + archive_error_string(out.get()));
  struct stat st{};
  if (::lstat((staging + "/bin/purlow").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fw::err("the update does not hold bin/purlow");
  return {};
}

}  // namespace update
