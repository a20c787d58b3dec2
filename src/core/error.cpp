#include "core/error.h"

namespace velkar {

std::string AppError::text() const
{
    switch (m_kind) {
    case Kind::Db:
        return "erro de banco de dados: " + m_detail;
    case Kind::Migration:
        return "erro de migração: " + m_detail;
    case Kind::Json:
        return "erro de JSON: " + m_detail;
    case Kind::Io:
        return "erro de arquivo: " + m_detail;
    case Kind::Invalid:
        return m_detail;
    case Kind::Lock:
        return "estado interno bloqueado";
    }
    return m_detail;
}

std::string AppError::debug() const
{
    switch (m_kind) {
    case Kind::Db:
        return "Db(" + m_detail + ")";
    case Kind::Migration:
        return "Migration(" + m_detail + ")";
    case Kind::Json:
        return "Json(" + m_detail + ")";
    case Kind::Io:
        return "Io(" + m_detail + ")";
    case Kind::Invalid:
        return "Invalid(" + m_detail + ")";
    case Kind::Lock:
        return "Lock";
    }
    return m_detail;
}

}
