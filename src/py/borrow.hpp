// A borrow flag for Python objects whose setters write plain C++ fields
// (Level): any number of shared uses, or one setter. Under the interpreter
// lock no two uses ever overlap, so nothing fails; a free-threaded
// interpreter runs them at once, and there a use that meets a running
// setter fails with RuntimeError instead of reading or writing a string
// while another thread changes it.
#pragma once

#include <Python.h>

#include <atomic>
#include <utility>

#include "error.hpp"
#include "py/errors.hpp"

namespace py {

class BorrowFlag {
public:
    BorrowFlag() = default;
    // A copied or moved value starts unborrowed: borrows belong to one object.
    BorrowFlag(const BorrowFlag&) noexcept {}
    BorrowFlag& operator=(const BorrowFlag&) = delete;

    // Releases its borrow when destroyed.
    class Borrow {
    public:
        Borrow(Borrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
        Borrow& operator=(Borrow&&) = delete;
        ~Borrow() {
            if (!flag_) return;
            if (flag_->state_.load(std::memory_order_relaxed) == kWriting)
                flag_->state_.store(0, std::memory_order_release);
            else
                flag_->state_.fetch_sub(1, std::memory_order_release);
        }

    private:
        friend class BorrowFlag;
        explicit Borrow(BorrowFlag* flag) : flag_(flag) {}
        BorrowFlag* flag_;
    };

    // A shared use: RuntimeError "Already mutably borrowed" while a setter runs.
    Result<Borrow> shared() {
        int state = state_.load(std::memory_order_relaxed);
        do {
            if (state == kWriting) return std::unexpected(refused("Already mutably borrowed"));
        } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        return Borrow(this);
    }

    // A setter: RuntimeError "Already borrowed" while the object is in use.
    Result<Borrow> exclusive() {
        int expected = 0;
        if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return std::unexpected(refused("Already borrowed"));
        return Borrow(this);
    }

private:
    static constexpr int kWriting = -1;

    static Error refused(const char* message) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return python_error();
    }

    // The number of shared uses, or kWriting.
    std::atomic<int> state_{0};
};

}  // namespace py
