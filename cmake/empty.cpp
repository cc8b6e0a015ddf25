// libzodo.so has no code of its own: it is the entry floor and what it
// calls (cmake/ZodoAddin.cmake).
