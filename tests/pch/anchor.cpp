// Compiles nothing of its own: the target that owns this file builds the
// precompiled header that the test programs reuse.
