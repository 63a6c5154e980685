#pragma once

#include <QString>

#include <utility>

namespace qh {

// The outcome of a call that can fail. Nothing is thrown: the caller decides what to say, and what
// it says is the reason, already in the words a user reads (Chinese).
struct Result {
    bool ok = false;
    QString reason; // why it failed; empty on success
    int code = 0;   // the cause's own code where it has one: an errno, a refusal's own number
    explicit operator bool() const { return ok; }

    static Result success() { return {true, {}, 0}; }
    static Result failure(QString reason, int code = 0) { return {false, std::move(reason), code}; }
};

// A file written whole, or why not.
using WriteResult = Result;

} // namespace qh
