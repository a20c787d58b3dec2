#include "core/system_text.h"

#include <fmt/format.h>

#include <cerrno>

namespace velkar {

namespace {

    // The causes a person meets: files and folders, disks, permissions, programs, memory, the network. Worded as
    // the end of a sentence, in lower case, without a full stop.
    char const* errno_table(int error)
    {
        switch (error) {
        case ENOENT:
            return "arquivo ou pasta não encontrado";
        case EACCES:
            return "permissão negada";
        case EPERM:
            return "operação não permitida";
        case ENOTDIR:
            return "não é uma pasta";
        case EISDIR:
            return "o caminho é uma pasta, não um arquivo";
        case EEXIST:
            return "já existe um arquivo ou pasta com esse nome";
        case ENOTEMPTY:
            return "a pasta não está vazia";
        case ENOSPC:
            return "não há espaço livre no disco";
        case EDQUOT:
            return "a cota de disco do usuário acabou";
        case EROFS:
            return "o disco só permite leitura";
        case EFBIG:
            return "o arquivo ficou grande demais para o disco";
        case ENAMETOOLONG:
            return "o nome do arquivo ou o caminho é longo demais";
        case ELOOP:
            return "o caminho tem atalhos demais (links em círculo)";
        case EXDEV:
            return "não dá para mover entre discos diferentes";
        case EBUSY:
            return "o arquivo ou dispositivo está em uso";
        case ETXTBSY:
            return "o arquivo está em uso por um programa";
        case EIO:
            return "erro de leitura ou gravação no disco";
        case ENXIO:
        case ENODEV:
            return "o dispositivo não existe ou foi desconectado";
        case EINVAL:
            return "argumento inválido";
        case EBADF:
            return "arquivo não aberto";
        case ESPIPE:
            return "o arquivo não permite posicionar a leitura";
        case EMFILE:
        case ENFILE:
            return "arquivos abertos demais";
        case ENOMEM:
            return "memória insuficiente";
        case EAGAIN:
            return "recurso temporariamente indisponível";
        case EINTR:
            return "operação interrompida";
        case ECANCELED:
            return "operação cancelada";
        case ETIMEDOUT:
            return "o tempo de espera acabou";
        case ENOEXEC:
            return "o arquivo não é um programa que este sistema execute";
        case E2BIG:
            return "a lista de argumentos é longa demais";
        case ECHILD:
            return "o processo filho não existe";
        case ESRCH:
            return "o processo não existe";
        case ENOSYS:
            return "função não disponível neste sistema";
        case EOPNOTSUPP:
            return "operação não suportada";
        case EMLINK:
            return "links demais para o arquivo";
        case EOVERFLOW:
            return "valor grande demais para o tipo de dado";
        case EILSEQ:
            return "sequência de caracteres inválida";
        case ESTALE:
            return "o arquivo na rede não está mais disponível";
        case EPIPE:
            return "a conexão com o outro lado foi fechada";
        case ECONNREFUSED:
            return "a conexão foi recusada";
        case ECONNRESET:
            return "a conexão foi interrompida pelo outro lado";
        case ECONNABORTED:
            return "a conexão foi abortada";
        case ENOTCONN:
            return "sem conexão";
        case EADDRINUSE:
            return "o endereço de rede já está em uso";
        case EADDRNOTAVAIL:
            return "o endereço de rede não está disponível";
        case ENETDOWN:
        case ENETUNREACH:
            return "a rede não está acessível";
        case EHOSTUNREACH:
            return "o computador de destino não está acessível";
        case ENOTSOCK:
            return "não é uma conexão de rede";
        case EPROTO:
            return "erro de protocolo";
        default:
            return nullptr;
        }
    }

}

std::string errno_cause(int error)
{
    if (char const* cause = errno_table(error))
        return cause;
    return fmt::format("erro do sistema {}", error);
}

std::string error_cause(std::error_code const& error)
{
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return errno_cause(error.value());
    return fmt::format("erro do sistema {} ({})", error.value(), error.category().name());
}

std::string_view desktop_cause(DesktopFailure failure)
{
    switch (failure) {
    case DesktopFailure::NoApplication:
        return "nenhum programa está definido para abrir este tipo de arquivo";
    case DesktopFailure::NoBrowser:
        return "nenhum navegador está definido como padrão neste computador";
    case DesktopFailure::NoFileManager:
        return "nenhum gerenciador de arquivos está definido para mostrar pastas";
    case DesktopFailure::HandlerFailed:
        return "o programa definido para abrir não pôde ser iniciado";
    case DesktopFailure::KeyTaken:
        return "outro programa já usa essa combinação";
    }
    return "falha da área de trabalho";
}

}
