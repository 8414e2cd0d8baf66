#include "registry/NameSort.h"

#include <algorithm>
#include <numeric>

std::vector<int> exchangeSortOrder(const std::vector<std::string> &names) {
    const std::size_t n = names.size();
    std::vector<int> byName(n);
    std::iota(byName.begin(), byName.end(), 0);
    // std::string compares bytes as unsigned char, the order the grid wants.
    std::sort(byName.begin(), byName.end(),
              [&](int a, int b) { return names[std::size_t(a)] < names[std::size_t(b)]; });
    std::vector<int> rank(n), id(n);
    int r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && names[std::size_t(byName[i])] != names[std::size_t(byName[i - 1])])
            ++r;
        rank[std::size_t(byName[i])] = r;
    }
    // Without equal names the exchanges end in the one sorted order; only
    // equal names need the exchanges themselves to place them.
    if (n == 0 || std::size_t(r) == n - 1)
        return byName;
    std::iota(id.begin(), id.end(), 0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        int cur = rank[i], curId = id[i];
        for (std::size_t j = i + 1;; ++j) {
            while (j < n && rank[j] >= cur)
                ++j;
            if (j == n)
                break;
            std::swap(cur, rank[j]);
            std::swap(curId, id[j]);
        }
        rank[i] = cur;
        id[i] = curId;
    }
    return id;
}
