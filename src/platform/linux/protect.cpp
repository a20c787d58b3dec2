#include "platform/protect.h"

#include "core/files.h"
#include "core/system_text.h"

#include <sodium.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::platform {

namespace {

    constexpr unsigned char SEAL_VERSION = 0x01;
    constexpr std::size_t KEY_BYTES = crypto_secretbox_KEYBYTES;
    constexpr std::size_t NONCE_BYTES = crypto_secretbox_NONCEBYTES;
    constexpr std::size_t HEADER_BYTES = 1 + NONCE_BYTES;

    static_assert(KEY_BYTES == 32);

    // The key lives only in this buffer and is wiped when it goes.
    struct Key {
        std::array<unsigned char, KEY_BYTES> bytes {};
        Key() = default;
        Key(Key const&) = delete;
        Key& operator=(Key const&) = delete;
        Key(Key&& other) noexcept
            : bytes(other.bytes)
        {
            sodium_memzero(other.bytes.data(), other.bytes.size());
        }
        Key& operator=(Key&& other) noexcept
        {
            bytes = other.bytes;
            sodium_memzero(other.bytes.data(), other.bytes.size());
            return *this;
        }
        ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
    };

    std::string system_text(int error) { return errno_cause(error); }

    class Fd {
    public:
        explicit Fd(int fd)
            : m_fd(fd)
        {
        }
        ~Fd()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        Fd(Fd const&) = delete;
        Fd& operator=(Fd const&) = delete;
        int get() const { return m_fd; }

    private:
        int m_fd;
    };

    std::expected<void, std::string> ready()
    {
        if (sodium_init() < 0)
            return std::unexpected(std::string("libsodium não pôde ser iniciada"));
        return {};
    }

    // Reads an existing key file, refusing anything that another user could have planted or read.
    std::expected<Key, std::string> read_key(std::filesystem::path const& file)
    {
        Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            int error = errno;
            if (error == ENOENT)
                return std::unexpected(std::string("chave de selo ausente"));
            return std::unexpected("chave de selo ilegível: " + system_text(error));
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return std::unexpected("chave de selo ilegível: " + system_text(errno));
        if (!S_ISREG(info.st_mode))
            return std::unexpected(std::string("a chave de selo não é um arquivo comum"));
        if (info.st_uid != ::geteuid())
            return std::unexpected(std::string("a chave de selo pertence a outro usuário"));
        if ((info.st_mode & 077) != 0)
            return std::unexpected(std::string("a chave de selo pode ser lida por outros usuários"));
        if (info.st_size != static_cast<off_t>(KEY_BYTES))
            return std::unexpected(std::string("a chave de selo tem tamanho errado"));
        Key key;
        std::size_t got = 0;
        while (got < KEY_BYTES) {
            auto n = ::read(fd.get(), key.bytes.data() + got, KEY_BYTES - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected("chave de selo ilegível: " + system_text(errno));
            if (n == 0)
                return std::unexpected(std::string("a chave de selo tem tamanho errado"));
            got += static_cast<std::size_t>(n);
        }
        return key;
    }

    // Writes a fresh key beside the final name and links it into place, so a second thread or process that
    // races us either wins or reads the winner's complete file; an existing key is never replaced.
    std::expected<void, std::string> create_key(std::filesystem::path const& file)
    {
        if (auto made = files::create_private_dirs(file.parent_path()); !made)
            return std::unexpected("pasta da chave de selo: " + made.error().detail());
        std::array<unsigned char, 8> tag {};
        randombytes_buf(tag.data(), tag.size());
        std::string suffix;
        for (auto byte : tag)
            suffix += fmt::format("{:02x}", byte);
        auto temporary = file;
        temporary += ".tmp-" + suffix;
        Key key;
        randombytes_buf(key.bytes.data(), key.bytes.size());
        {
            Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd.get() < 0)
                return std::unexpected("não foi possível criar a chave de selo: " + system_text(errno));
            std::size_t put = 0;
            while (put < KEY_BYTES) {
                auto n = ::write(fd.get(), key.bytes.data() + put, KEY_BYTES - put);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    int error = errno;
                    ::unlink(temporary.c_str());
                    return std::unexpected("não foi possível gravar a chave de selo: " + system_text(error));
                }
                put += static_cast<std::size_t>(n);
            }
            if (::fsync(fd.get()) != 0) {
                int error = errno;
                ::unlink(temporary.c_str());
                return std::unexpected("não foi possível gravar a chave de selo: " + system_text(error));
            }
        }
        int linked = ::link(temporary.c_str(), file.c_str());
        int error = errno;
        ::unlink(temporary.c_str());
        if (linked != 0 && error != EEXIST)
            return std::unexpected("não foi possível criar a chave de selo: " + system_text(error));
        return {};
    }

}

std::expected<std::string, std::string> protect_bytes(std::filesystem::path const& key_file, std::string_view clear)
{
    if (auto ok = ready(); !ok)
        return std::unexpected(ok.error());
    auto key = read_key(key_file);
    if (!key && key.error() == "chave de selo ausente") {
        if (auto created = create_key(key_file); !created)
            return std::unexpected(created.error());
        key = read_key(key_file);
    }
    if (!key)
        return std::unexpected(key.error());

    std::string sealed(HEADER_BYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    out[0] = SEAL_VERSION;
    randombytes_buf(out + 1, NONCE_BYTES);
    crypto_secretbox_easy(out + HEADER_BYTES, reinterpret_cast<unsigned char const*>(clear.data()), clear.size(),
        out + 1, key->bytes.data());
    return sealed;
}

std::expected<std::string, std::string> unprotect_bytes(std::filesystem::path const& key_file, std::string_view sealed)
{
    if (auto ok = ready(); !ok)
        return std::unexpected(ok.error());
    if (sealed.size() < HEADER_BYTES + crypto_secretbox_MACBYTES)
        return std::unexpected(std::string("selo curto demais"));
    auto const* in = reinterpret_cast<unsigned char const*>(sealed.data());
    if (in[0] != SEAL_VERSION)
        return std::unexpected(std::string("versão de selo desconhecida"));
    auto key = read_key(key_file);
    if (!key)
        return std::unexpected(key.error());
    std::string clear(sealed.size() - HEADER_BYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), in + HEADER_BYTES,
            sealed.size() - HEADER_BYTES, in + 1, key->bytes.data())
        != 0)
        return std::unexpected(std::string("o selo não confere com a chave deste usuário"));
    return clear;
}

}
