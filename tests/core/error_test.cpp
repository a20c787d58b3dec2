/*
 * Pins the user-facing and debug texts of the application error, the early return of TRY and the
 * answer of a poisoned guarded value.
 */
#include "core/error.h"
#include "core/guarded.h"

#include <gtest/gtest.h>

namespace velkar {
namespace {

TEST(AppError, DisplayTextsCarryTheirPrefixes)
{
    struct Case {
        AppError error;
        char const* text;
    };
    // Texts made with invalid() reach the user as they are, while the others that carry a detail
    // get a prefix naming the area.
    Case const cases[] = {
        { AppError::db("disk I/O error"), "erro de banco de dados: disk I/O error" },
        { AppError::migration("x"), "erro de migração: x" },
        { AppError::json("y"), "erro de JSON: y" },
        { AppError::io("z"), "erro de arquivo: z" },
        { AppError::invalid("A pasta das gravações não pode ficar vazia."), "A pasta das gravações não pode ficar vazia." },
        { AppError::lock(), "estado interno bloqueado" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(app_error_text(c.error), c.text);
    EXPECT_EQ(AppError::lock().debug(), "Lock");
    EXPECT_EQ(AppError::io("z").debug(), "Io(z)");
}

Result<int> half(int value)
{
    if (value % 2)
        return fail(AppError::invalid("ímpar"));
    return value / 2;
}

Result<int> quarter(int value)
{
    int h = TRY(half(value));
    return TRY(half(h));
}

TEST(AppError, TryPropagatesTheFirstError)
{
    EXPECT_EQ(quarter(8).value(), 2);
    // quarter(8) goes 8, 4, 2. quarter(6) gets 3 from the first half, and the second one fails on
    // the odd 3, so that error comes back unchanged.
    EXPECT_EQ(quarter(6).error().text(), "ímpar");
}

TEST(Guarded, PoisonedValueAnswersLock)
{
    Guarded<int> value(1);
    ASSERT_TRUE(value.with([](int& v) { v = 2; }).has_value());
    value.poison();
    auto handle = value.lock();
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error().text(), "estado interno bloqueado");
}

}
}
