/*
 * What the sight core returns instead of ending the process: a problem, a
 * value with its message, which each front door turns into its own error
 * (a fatal error, ValueError, MemoryError, KeyboardInterrupt, QGIS
 * feedback); and a value that is either a result or a problem.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace core {

struct Problem {
    enum class Kind {
        invalid,   /* the options, grid or observer cannot make a run */
        memory,    /* the system cannot give the memory the run needs */
        cancelled, /* the feedback asked the run to stop */
        failed,    /* the system failed the run (threads) */
    };
    Kind kind = Kind::invalid;
    std::string message;
};

inline Problem invalid(std::string message) { return {Problem::Kind::invalid, std::move(message)}; }

/* A run that ended well, or why not. */
using Outcome = std::optional<Problem>;

template <class T>
class Expected {
public:
    Expected(T value) : value_(std::move(value)) {}
    Expected(Problem problem) : value_(std::move(problem)) {}

    bool ok() const { return std::holds_alternative<T>(value_); }
    explicit operator bool() const { return ok(); }
    const T &operator*() const { return std::get<T>(value_); }
    const T *operator->() const { return &std::get<T>(value_); }
    const Problem &problem() const { return std::get<Problem>(value_); }

private:
    std::variant<T, Problem> value_;
};

}  // namespace core
