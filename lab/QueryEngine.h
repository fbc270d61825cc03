#pragma once
// WQL over a repository, answered as a host answers: SELECT with property lists and WHERE,
// ASSOCIATORS OF and REFERENCES OF with their filters; results in order of creation.
#include "lab/Repository.h"

namespace lab {

// Throws wmi::WbemError: "Invalid query" (bad text, unknown property), "Invalid class"
// (unknown class in FROM), "Not found" (the object of ASSOCIATORS/REFERENCES OF does not exist).
wmi::QueryResult executeQuery(const Repository &repository, const QString &wql);

// A system property (__CLASS, __PATH, ...) of an object; nullopt when the name is none.
std::optional<wmi::Value> systemProperty(const wmi::ObjectData &object, const QString &name);

} // namespace lab
