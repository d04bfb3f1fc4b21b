/*
 * Makes a uniquely named folder on construction and deletes its tree on destruction, so paths
 * taken from the object hold only during its lifetime. The free functions move whole files to and
 * from strings.
 */
#pragma once
// A fresh temporary folder for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class CTempDir {
public:
    // A name nobody has taken: create_directory fails on an existing one (also under Windows,
    // which has no mkdtemp).
    CTempDir() {
        std::random_device seed;
        std::mt19937_64 pick(seed());
        // A false return draws another name, whether the name was taken or creation failed, so an
        // unwritable parent folder ends in abort() after 100 tries.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path path = std::filesystem::temp_directory_path() /
                                         ("corvinetta-" + std::to_string(pick() % 1000000000));
            std::error_code error;
            if (std::filesystem::create_directory(path, error)) {
                // Replacing the mode leaves 0700 on POSIX, whatever the umask was.
                std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, error);
                m_path = path;
                return;
            }
        }
        std::abort();
    }
    ~CTempDir() {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline std::string ReadWholeFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // Binary mode stops Windows from turning "\n" into "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
