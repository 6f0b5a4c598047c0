#pragma once
// Names the operator's time locale in the environment for a test's lifetime, as a
// desktop session would: LC_ALL, LC_TIME and LANG, each set or unset.

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

class ScopedTimeLocale {
public:
    // A null value leaves that variable unset.
    explicit ScopedTimeLocale(const char *lcAll, const char *lcTime = nullptr,
                              const char *lang = nullptr)
    {
        const std::array<const char *, 3> values{lcAll, lcTime, lang};
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (const char *old = std::getenv(Names[i]))
                m_saved[i] = old;
            Set(Names[i], values[i]);
        }
    }

    ~ScopedTimeLocale()
    {
        for (std::size_t i = 0; i < Names.size(); ++i)
            Set(Names[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
    }

    ScopedTimeLocale(const ScopedTimeLocale &) = delete;
    ScopedTimeLocale &operator=(const ScopedTimeLocale &) = delete;

private:
    static constexpr std::array<const char *, 3> Names{"LC_ALL", "LC_TIME", "LANG"};

    static void Set(const char *name, const char *value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    std::array<std::optional<std::string>, 3> m_saved;
};
