#pragma once
// Sort by name as the grid's exchange sort does it: for each row i, every later
// row j whose name is smaller (unsigned bytes) is exchanged with row i at once.
// The exchanges fix where equal names end up, so the result is that order,
// computed on integer ranks so each comparison and exchange is cheap.
#include <string>
#include <vector>

// For each final position, the index of the name (and its record) that ends there.
std::vector<int> exchangeSortOrder(const std::vector<std::string> &names);
