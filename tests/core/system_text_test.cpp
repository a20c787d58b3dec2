/*
 * Checks that system failures come out as Portuguese causes, whichever route the error takes into
 * the program. A plain errno number, a std::error_code of the generic or the system category, and
 * an error from the file system library must all give the same text. Codes without a translation
 * must fall back to their number, so that strerror's wording does not reach a user. Desktop
 * failures have their own enum and their own table of causes.
 */
#include "core/system_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

namespace velkar {
namespace {

    TEST(SystemText, CommonErrnoValuesAndDesktopFailuresReadInPortuguese)
    {
        struct Case {
            int error;
            char const* cause;
        };
        Case const cases[] = {
            { ENOENT, "arquivo ou pasta não encontrado" },
            { EACCES, "permissão negada" },
            { EPERM, "operação não permitida" },
            { ENOTDIR, "não é uma pasta" },
            { EISDIR, "o caminho é uma pasta, não um arquivo" },
            { EEXIST, "já existe um arquivo ou pasta com esse nome" },
            { ENOSPC, "não há espaço livre no disco" },
            { EROFS, "o disco só permite leitura" },
            { EBUSY, "o arquivo ou dispositivo está em uso" },
            { EMFILE, "arquivos abertos demais" },
            { ENOMEM, "memória insuficiente" },
            { EOPNOTSUPP, "operação não suportada" },
            { ECONNREFUSED, "a conexão foi recusada" },
            { EADDRINUSE, "o endereço de rede já está em uso" },
        };
        for (auto const& c : cases) {
            EXPECT_EQ(errno_cause(c.error), c.cause) << c.error;
            // The same number is wrapped in both categories because the standard library uses
            // either one for errno values.
            EXPECT_EQ(error_cause(std::error_code(c.error, std::generic_category())), c.cause) << c.error;
            EXPECT_EQ(error_cause(std::error_code(c.error, std::system_category())), c.cause) << c.error;
        }
        EXPECT_EQ(app_error_text(errno_error(ENOTDIR)), "erro de arquivo: não é uma pasta");

        // What the file system throws carries the same cause.
        std::error_code thrown;
        // The error_code overload reports the failure instead of throwing it. /proc/self/status is
        // a regular file, so a directory below it fails with ENOTDIR.
        std::filesystem::create_directories("/proc/self/status/x", thrown);
        EXPECT_EQ(error_cause(thrown), "não é uma pasta");

        struct DesktopCase {
            DesktopFailure failure;
            char const* cause;
        };
        DesktopCase const desktop[] = {
            { DesktopFailure::NoApplication, "nenhum programa está definido para abrir este tipo de arquivo" },
            { DesktopFailure::NoBrowser, "nenhum navegador está definido como padrão neste computador" },
            { DesktopFailure::NoFileManager, "nenhum gerenciador de arquivos está definido para mostrar pastas" },
            { DesktopFailure::HandlerFailed, "o programa definido para abrir não pôde ser iniciado" },
            { DesktopFailure::KeyTaken, "outro programa já usa essa combinação" },
        };
        for (auto const& c : desktop)
            EXPECT_EQ(desktop_cause(c.failure), c.cause);
    }

    TEST(SystemText, NoErrnoValueFallsBackToTheSystemsEnglish)
    {
        // Every errno the system knows reads either as a table entry or by its number, never as strerror's text.
        for (int error = 1; error < 134; ++error) {
            auto cause = errno_cause(error);
            EXPECT_NE(cause, std::strerror(error)) << error;
            EXPECT_FALSE(cause.empty()) << error;
        }
        // EHWPOISON is a real errno without a table entry, and 9999 is no errno at all. Both take
        // the numbered form.
        EXPECT_EQ(errno_cause(EHWPOISON), "erro do sistema " + std::to_string(EHWPOISON));
        EXPECT_EQ(errno_cause(9999), "erro do sistema 9999");
        // A category other than generic or system adds its name after the number, since its values
        // are not errno values. The number is read with value() because the standard leaves it to
        // the library.
        auto const other = std::make_error_code(std::future_errc::broken_promise);
        EXPECT_EQ(error_cause(other), "erro do sistema " + std::to_string(other.value()) + " (future)");
    }

}
}
