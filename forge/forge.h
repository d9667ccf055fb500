// Declared languages: the forge makes a court program of a `DEFINE
// LANGUAGE` declaration, and the court judges each literal written in a
// declared language when a file is loaded. Both run child vesk processes
// on programs of the forge home (home/); the loader reaches them through
// its front-end hooks, which `install_declared_languages` fills.
#pragma once

namespace vesk {

// Puts the forge and the court into the loader's front-end hooks.
void install_declared_languages();

}  // namespace vesk
