// The file secret store and the atomic files beside it, on a real folder, under a decoded
// sequence of operations: store, read, delete and list keys under arbitrary names, replace,
// read and delete other files, leave a crashed write's temporary, reopen. After every step
// what was stored reads back identical, a name that is not a key name is refused with EINVAL,
// nothing lands outside the folder, and the folder holds exactly the expected files (0600).
#include "pairing/AtomicFile.hpp"
#include "pairing/FileSecretStore.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillsway;
namespace fs = std::filesystem;

namespace {

// Upper-case 8-4-4-4-12 hexadecimal text, then optionally a dot and lower-case letters.
bool isKeyName(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    if (name.size() < uuidLength) return false;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const char c = name[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    const auto suffix = name.substr(uuidLength);
    if (suffix.empty()) return true;
    return suffix.size() > 1 && suffix[0] == '.' &&
           std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
    bool empty() const { return at_ >= data_.size(); }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::string text(std::size_t maximum) {
        const auto n = std::min<std::size_t>(byte() % (maximum + 1), data_.size() - std::min(at_, data_.size()));
        std::string out(reinterpret_cast<const char*>(data_.data() + at_), n);
        at_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

const char* const accounts[] = {"6A1F0C2E-9D3B-4E5A-8F70-1B2C3D4E5F60", "00000000-0000-0000-0000-000000000000",
                                "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"};

// Slashes only where a name is meant to reach out of the folder, and then never further than
// the scratch root: a faulty check must show up as a stray file, not damage the machine.
std::string withoutSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string keyNameFrom(Input& in) {
    const std::string account = accounts[in.byte() % std::size(accounts)];
    switch (in.byte() % 7) {
    case 0: return account;
    case 1: return account + ".staged";
    case 2: return account + "." + withoutSlashes(in.text(8));
    case 3: {
        auto lower = account;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower;
    }
    case 4: return "../" + account;
    case 5: return account + "/x";
    default: return withoutSlashes(in.text(48));
    }
}

// What callers of AtomicFile pass: one path component, no NUL. The temporary prefix is the
// files' own, swept at every open.
std::string fileNameFrom(Input& in) {
    auto name = in.byte() % 2 == 0 ? (in.byte() % 2 == 0 ? "defaults.json" : keyNameFrom(in)) : in.text(48);
    name = withoutSlashes(std::move(name));
    std::erase(name, '\0');
    if (name.empty() || name == "." || name == ".." || name.starts_with(".tmp-")) return "other";
    return name;
}

Bytes contentsFrom(Input& in) {
    const auto text = in.text(64);
    return Bytes(text.begin(), text.end());
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.insert(entry->path().filename().string());
    }
    return names;
}

void check(bool condition) {
    if (!condition) std::abort();
}

class Scenario {
public:
    explicit Scenario(const fs::path& root) : root_(root), folder_(root / "keys") {}

    void run(Input& in) {
        std::optional<FileSecretStore> store(std::in_place, folder_);
        while (!in.empty()) {
            switch (in.byte() % 8) {
            case 0: storeWrite(*store, in); break;
            case 1: storeRead(*store, in); break;
            case 2: storeRemove(*store, in); break;
            case 3: storeList(*store); break;
            case 4: fileWrite(in); break;
            case 5: fileRead(in); break;
            case 6: fileRemove(in); break;
            case 7: leaveTemporaryAndReopen(store, in); break;
            }
            checkFolder();
        }
    }

private:
    template <typename Operation>
    bool refusedUnlessKeyName(const std::string& name, Operation operation) {
        try {
            operation();
        } catch (const SecretStoreError& error) {
            check(!isKeyName(name) && error.status() == EINVAL);
            return false;
        }
        check(isKeyName(name));
        return true;
    }

    void storeWrite(FileSecretStore& store, Input& in) {
        const auto name = keyNameFrom(in);
        const auto secret = contentsFrom(in);
        if (refusedUnlessKeyName(name, [&] { store.write(secret, name); })) files_[name] = secret;
    }

    void storeRead(FileSecretStore& store, Input& in) {
        const auto name = keyNameFrom(in);
        std::optional<Bytes> read;
        if (refusedUnlessKeyName(name, [&] { read = store.read(name); })) check(read == expected(name));
    }

    void storeRemove(FileSecretStore& store, Input& in) {
        const auto name = keyNameFrom(in);
        if (refusedUnlessKeyName(name, [&] { store.remove(name); })) files_.erase(name);
    }

    void storeList(FileSecretStore& store) {
        std::vector<std::string> names;
        for (const auto& [name, contents] : files_) {
            if (isKeyName(name)) names.push_back(name);
        }
        check(store.accounts() == names);
    }

    void fileWrite(Input& in) {
        const auto name = fileNameFrom(in);
        const auto contents = contentsFrom(in);
        AtomicFile::createPrivateFolder(folder_);
        AtomicFile::write(folder_, name, contents);
        files_[name] = contents;
    }

    void fileRead(Input& in) {
        const auto name = fileNameFrom(in);
        check(AtomicFile::read(folder_, name) == expected(name));
    }

    void fileRemove(Input& in) {
        const auto name = fileNameFrom(in);
        AtomicFile::remove(folder_, name);
        files_.erase(name);
    }

    // A write that a crash interrupted leaves its temporary; the next open sweeps it.
    void leaveTemporaryAndReopen(std::optional<FileSecretStore>& store, Input& in) {
        if (fs::is_directory(folder_)) {
            std::ofstream(folder_ / (".tmp-" + fileNameFrom(in) + "-Ab12Cd")) << "torn";
        }
        store.reset();
        store.emplace(folder_);
    }

    std::optional<Bytes> expected(const std::string& name) const {
        const auto found = files_.find(name);
        return found == files_.end() ? std::nullopt : std::optional(found->second);
    }

    void checkFolder() const {
        const auto outside = listing(root_);
        check(outside.empty() || outside == std::set<std::string>{"keys"});
        std::set<std::string> names;
        for (const auto& [name, contents] : files_) names.insert(name);
        check(listing(folder_) == names);
        for (const auto& name : names) {
            struct stat status {};
            check(::lstat((folder_ / name).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                  (status.st_mode & 07777) == 0600);
        }
    }

    fs::path root_;
    fs::path folder_;
    std::map<std::string, Bytes> files_;
};

// On tmpfs where there is one: every write syncs, and the disk's syncs would slow the runs
// a hundredfold without reaching any other code. Removed when the fuzzer exits.
struct Scratch {
    fs::path base = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                    ("fuzz-file-secret-store-" + std::to_string(::getpid()));
    // Deep enough that a name with one "../" stays inside the scratch folder.
    fs::path root = base / "a" / "b";
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    fs::remove_all(scratch.root);
    fs::create_directories(scratch.root);
    Input in({data, size});
    Scenario(scratch.root).run(in);
    return 0;
}
