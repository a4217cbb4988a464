// Releasing the interpreter lock around long native work.
#pragma once

#include <Python.h>

namespace py {

// Releases the interpreter lock for its scope. Release it before taking a
// tree or package lock and end the scope only after releasing that lock, so
// a thread that waits for our lock while holding the interpreter lock can
// never block us. No Python object may be touched inside the scope.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace py
