#include "zel_output/fragment_finder.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace fragment {

namespace {

// Node index (0-based) of node j of element k, after the alias.
std::int32_t linkNode(const ElementData& e, std::int64_t k, std::int32_t j, const NodeData& nodes) {
    std::int32_t n = e.connectivity[k * e.nodesPerElement + j] - 1;
    if (nodes.useAlias != 0 && nodes.alias && n >= 0 && nodes.alias[n] != 0) n = nodes.alias[n] - 1;
    return n;
}

bool live(const ElementData& e, std::int64_t k) { return !e.failed || e.failed[k] == 0; }

// Node set of a fragment: every node of every element, each once.
std::vector<std::int32_t> feNodes(const Fragment& f, const std::vector<ElementData>& elements) {
    std::unordered_set<std::int32_t> set;
    for (const auto& [family, k] : f.elementRefs) {
        const ElementData& e = elements[static_cast<std::size_t>(family)];
        for (std::int32_t j = 0; j < e.nodesPerElement; ++j) {
            const std::int32_t n = e.connectivity[static_cast<std::int64_t>(k) * e.nodesPerElement + j] - 1;
            if (n >= 0) set.insert(n);
        }
    }
    std::vector<std::int32_t> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Mass-weighted mean of a nodal triple array, summed in single precision.
void getVector(const std::vector<std::int32_t>& nodeSet, const double* mass, const double* vector, float M,
               float* out) {
    out[0] = out[1] = out[2] = 0.0f;
    if (!(M > 0.0f) || !mass || !vector) return;
    float sum[3] = {};
    for (std::int32_t n : nodeSet) {
        const float m = static_cast<float>(mass[n]);
        for (int d = 0; d < 3; ++d) sum[d] += m * static_cast<float>(vector[3 * static_cast<std::int64_t>(n) + d]);
    }
    const float inverse = 1.0f / M;
    for (int d = 0; d < 3; ++d) out[d] = sum[d] * inverse;
}

}  // namespace

std::int32_t FragmentFinder::find(std::int32_t i) {
    std::int32_t root = i;
    while (parent[static_cast<std::size_t>(root)] != root) root = parent[static_cast<std::size_t>(root)];
    while (parent[static_cast<std::size_t>(i)] != root) {
        const std::int32_t next = parent[static_cast<std::size_t>(i)];
        parent[static_cast<std::size_t>(i)] = root;
        i = next;
    }
    return root;
}

bool FragmentFinder::unite(std::int32_t a, std::int32_t b) {
    const std::int32_t ra = find(a), rb = find(b);
    if (ra == rb) return false;
    if (rank[static_cast<std::size_t>(ra)] < rank[static_cast<std::size_t>(rb)]) {
        parent[static_cast<std::size_t>(ra)] = rb;
    } else {
        parent[static_cast<std::size_t>(rb)] = ra;
        if (rank[static_cast<std::size_t>(ra)] == rank[static_cast<std::size_t>(rb)]) ++rank[static_cast<std::size_t>(ra)];
    }
    return true;
}

void FragmentFinder::connectFe(const std::vector<std::int32_t>& familyStart, const std::vector<ElementData>& elements,
                               const NodeData& nodes) {
    nodeOwner.clear();
    nodeOwner.max_load_factor(1.0f);
    std::size_t links = 0;
    for (const ElementData& e : elements) links += static_cast<std::size_t>(std::max(e.count, 0)) * static_cast<std::size_t>(std::max(e.linkNodes, 0));
    nodeOwner.reserve(links);
    for (std::size_t f = 0; f < elements.size(); ++f) {
        const ElementData& e = elements[f];
        if (!e.connectivity) continue;
        for (std::int32_t k = 0; k < e.count; ++k) {
            if (!live(e, k)) continue;
            const std::int32_t self = familyStart[f] + k;
            for (std::int32_t j = 0; j < std::min(e.linkNodes, e.nodesPerElement); ++j) {
                const std::int32_t n = linkNode(e, k, j, nodes);
                if (n < 0) continue;
                const auto [it, fresh] = nodeOwner.try_emplace(n, self);
                if (!fresh) unite(it->second, self);
            }
        }
    }
}

std::vector<Fragment> FragmentFinder::findFragments(std::int32_t flags, const std::vector<ElementData>& elements,
                                                    const NodeData& nodes) {
    std::vector<Fragment> result;
    if ((flags & 1) == 0) return result;
    std::vector<std::int32_t> familyStart(elements.size(), 0);
    std::int32_t total = 0;
    for (std::size_t f = 0; f < elements.size(); ++f) {
        familyStart[f] = total;
        total += std::max(elements[f].count, 0);
    }
    parent.resize(static_cast<std::size_t>(total));
    rank.resize(static_cast<std::size_t>(total), 0);
    for (std::int32_t i = 0; i < total; ++i) parent[static_cast<std::size_t>(i)] = i;
    connectFe(familyStart, elements, nodes);

    std::unordered_map<std::int32_t, Fragment> byRoot;
    byRoot.reserve(static_cast<std::size_t>(total));
    for (std::size_t f = 0; f < elements.size(); ++f) {
        const ElementData& e = elements[f];
        if (!e.connectivity) continue;
        for (std::int32_t k = 0; k < e.count; ++k)
            if (live(e, k))
                byRoot[find(familyStart[f] + k)].elementRefs.emplace_back(static_cast<std::int32_t>(f), k);
    }
    std::vector<std::pair<std::int32_t, Fragment>> sorted;
    sorted.reserve(byRoot.size());
    for (auto& entry : byRoot) sorted.emplace_back(entry.first, std::move(entry.second));
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.reserve(sorted.size());
    for (auto& [root, fragment] : sorted) {
        std::sort(fragment.elementRefs.begin(), fragment.elementRefs.end());
        result.push_back(std::move(fragment));
    }
    return result;
}

void FragmentFinder::getFragmentProperties(std::vector<Fragment>& fragments, const std::vector<ElementData>& elements,
                                           const NodeData& nodes) const {
    for (Fragment& f : fragments) {
        const std::vector<std::int32_t> nodeSet = feNodes(f, elements);
        // Volume: the elements' volume values, each quotient-free here.
        double volume = 0.0;
        for (const auto& [family, k] : f.elementRefs) {
            const ElementData& e = elements[static_cast<std::size_t>(family)];
            if (!e.volumes) continue;
            for (std::int32_t v = 0; v < e.volumesPerElement; ++v)
                volume += e.volumes[static_cast<std::int64_t>(k) * e.volumesPerElement + v];
        }
        double mass = 0.0;
        if (nodes.mass)
            for (std::int32_t n : nodeSet) mass += nodes.mass[n];
        const float M = static_cast<float>(mass);
        float u[3], c[3];
        getVector(nodeSet, nodes.mass, nodes.velocity, M, u);
        getVector(nodeSet, nodes.mass, nodes.coordinates, M, c);

        Tensor J = {};
        if (nodes.mass && nodes.coordinates)
            for (std::int32_t n : nodeSet) {
                const double m = nodes.mass[n];
                const double* x = nodes.coordinates + 3 * static_cast<std::int64_t>(n);
                const double dx = x[0] - c[0], dy = x[1] - c[1], dz = x[2] - c[2];
                J[0] += m * (dy * dy + dz * dz);
                J[1] += m * (dx * dx + dz * dz);
                J[2] += m * (dx * dx + dy * dy);
                J[3] -= m * dx * dy;
                J[4] -= m * dy * dz;
                J[5] -= m * dx * dz;
            }
        const double xx = J[0], yy = J[1], zz = J[2], xy = J[3], yz = J[4], xz = J[5];
        const double det = xx * (yy * zz - yz * yz) + xy * (yz * xz - zz * xy) + xz * (yz * xy - yy * xz);
        double K[6] = {};
        if (det != 0.0) {
            K[0] = (yy * zz - yz * yz) / det;
            K[1] = (zz * xx - xz * xz) / det;
            K[2] = (yy * xx - xy * xy) / det;
            K[3] = (yz * xz - zz * xy) / det;
            K[4] = (xz * xy - yz * xx) / det;
            K[5] = (yz * xy - yy * xz) / det;
        }
        double w[3] = {};
        if (nodes.mass && nodes.coordinates && nodes.velocity)
            for (std::int32_t n : nodeSet) {
                const double m = nodes.mass[n];
                const double* x = nodes.coordinates + 3 * static_cast<std::int64_t>(n);
                const double* v = nodes.velocity + 3 * static_cast<std::int64_t>(n);
                const double d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
                const double r[3] = {v[0] - u[0], v[1] - u[1], v[2] - u[2]};
                const double L[3] = {m * (d[1] * r[2] - d[2] * r[1]), m * (d[2] * r[0] - d[0] * r[2]),
                                     m * (d[0] * r[1] - d[1] * r[0])};
                w[0] += K[0] * L[0] + K[3] * L[1] + K[5] * L[2];
                w[1] += K[3] * L[0] + K[1] * L[1] + K[4] * L[2];
                w[2] += K[5] * L[0] + K[4] * L[1] + K[2] * L[2];
            }
        getShape(J, static_cast<float>(volume), 0.0, f.shape);
        f.elementIds.clear();
        f.elementIds.reserve(f.elementRefs.size());
        for (const auto& [family, k] : f.elementRefs) {
            const ElementData& e = elements[static_cast<std::size_t>(family)];
            f.elementIds.push_back(e.userIds ? e.userIds[k] : k + 1);
        }
        f.mass = M;
        for (int d = 0; d < 3; ++d) {
            f.velocity[d] = u[d];
            f.centre[d] = c[d];
            f.spin[d] = static_cast<float>(w[d]);
        }
    }
}

void FragmentFinder::getShape(const double* inertia, double volume, double W, float* shape) {
    // Scale by the entry of largest magnitude (its sign kept).
    double S = inertia[0];
    for (int i = 1; i < 6; ++i)
        if (std::abs(inertia[i]) > std::abs(S)) S = inertia[i];
    const double scale = S > 0.0 ? S : 1.0;
    const double A = inertia[0] / scale, B = inertia[1] / scale, C = inertia[2] / scale;
    const double D = inertia[3] / scale, E = inertia[4] / scale, F = inertia[5] / scale;

    // Principal values, closed trigonometric form.
    const double T = A + B + C;
    const double q2 = A * B + A * C + B * C - D * D - E * E - F * F;
    const double p = q2 / 3.0 - T * T / 9.0;
    const double det3 = A * B * C + 2.0 * D * E * F - A * E * E - B * F * F - C * D * D;
    double l1, l2, l3;
    if (p < -1e-50) {
        const double s = -p;
        double r = (T * T * T / 27.0 - q2 * T / 6.0 + det3 / 2.0) / std::sqrt(s * s * s);
        double cp, sp;
        if (r >= 1.0) r = 1.0;
        if (r <= -1.0) {
            cp = 0.5000000000000001;
            sp = 0.8660254037844386;
        } else {
            const double phi = std::acos(r) / 3.0;
            cp = std::cos(phi);
            sp = std::sin(phi);
        }
        const double k = 2.0 * std::sqrt(s);
        l1 = T / 3.0 + k * cp;
        l2 = T / 3.0 - 0.5 * k * cp + std::sqrt(3.0) / 2.0 * k * sp;
        l3 = T / 3.0 - 0.5 * k * cp - std::sqrt(3.0) / 2.0 * k * sp;
    } else {
        l1 = l2 = l3 = T / 3.0;
    }

    double e1[3] = {1.0, 0.0, 0.0}, e2[3] = {0.0, 1.0, 0.0}, e3[3] = {0.0, 0.0, 1.0};
    if (!(l1 == l2 && l2 == l3)) {
        // e1 for l1.
        double a = A - l1, b = B - l1, g = C - l1;
        const double X = g * b - E * E, Y = b * a - D * D, Z = g * a - F * F;
        char choice = 'X';
        double v[3] = {1.0, 0.0, 0.0};
        if (std::abs(Y) > std::abs(Z) && std::abs(Y) > std::abs(X)) choice = 'Y';
        else if (std::abs(Z) > std::abs(X)) choice = 'Z';
        const double big = choice == 'Y' ? Y : choice == 'Z' ? Z : X;
        if (!(std::abs(big) > 1e-20)) {
            choice = 'X';
        } else if (choice == 'Y') {
            v[0] = (D * E - b * F) / Y, v[1] = (D * F - a * E) / Y, v[2] = 1.0;
        } else if (choice == 'Z') {
            v[0] = (E * F - g * D) / Z, v[1] = 1.0, v[2] = (D * F - a * E) / Z;
        } else {
            v[0] = 1.0, v[1] = (E * F - g * D) / X, v[2] = (D * E - b * F) / X;
        }
        double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int d = 0; d < 3; ++d) e1[d] = v[d] / n;

        // e2 for l3.
        a = A - l3, b = B - l3, g = C - l3;
        const double P1 = a * g - F * F, P2 = a * b - D * D, P3 = choice == 'X' ? 0.0 : b * g - E * E;
        int pick = 0;  // 1, 2, 3: P1, P2, P3; 0: fall-back
        if (choice == 'X') pick = std::abs(P2) > std::abs(P1) ? 2 : (std::abs(P1) > 0.0 ? 1 : 0);
        else if (choice == 'Z') pick = (std::abs(P2) > 0.0 && std::abs(P2) > std::abs(P3)) ? 2 : 3;
        else pick = std::abs(P1) > std::abs(P3) ? 1 : 3;
        const double value = pick == 1 ? P1 : pick == 2 ? P2 : pick == 3 ? P3 : 0.0;
        if (!(std::abs(value) > 1e-20)) pick = 0;
        if (pick == 2) v[0] = (D * E - b * F) / P2, v[1] = (D * F - a * E) / P2, v[2] = 1.0;
        else if (pick == 1) v[0] = (E * F - D * g) / P1, v[1] = 1.0, v[2] = (D * F - a * E) / P1;
        else if (pick == 3) v[0] = 1.0, v[1] = (E * F - g * D) / P3, v[2] = (D * E - b * F) / P3;
        else if (std::max(std::abs(e1[2]), std::abs(e1[1])) > std::abs(e1[0])) v[0] = 0.0, v[1] = e1[2], v[2] = -e1[1];
        else v[0] = -e1[1], v[1] = e1[0], v[2] = 0.0;
        const double along = v[0] * e1[0] + v[1] * e1[1] + v[2] * e1[2];
        for (int d = 0; d < 3; ++d) v[d] -= along * e1[d];
        n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int d = 0; d < 3; ++d) e2[d] = n > 0.0 ? v[d] / n : 0.0;
        e3[0] = e1[1] * e2[2] - e1[2] * e2[1];
        e3[1] = e1[2] * e2[0] - e1[0] * e2[2];
        e3[2] = e1[0] * e2[1] - e1[1] * e2[0];
    }
    l1 *= scale, l2 *= scale, l3 *= scale;
    const double t = 1e-4 * std::max({l1, l2, l3});
    // A combination still negative after the tolerance has no real root: 0.
    auto edge = [&](double x) {
        if (x < 0.0) x += t;
        return (x > 0.0 ? std::sqrt(x) : 0.0) + 2.0 * W;
    };
    double L1 = edge(l2 + l3 - l1), L2 = edge(l1 + l2 - l3), L3 = edge(l1 + l3 - l2);
    const double product = L1 * L2 * L3;
    if (product > 0.0) {
        const double f = std::cbrt(volume / product);
        L1 *= f, L2 *= f, L3 *= f;
    }
    for (int d = 0; d < 3; ++d) {
        shape[d] = static_cast<float>(L1 * e1[d]);
        shape[3 + d] = static_cast<float>(L2 * e2[d]);
        shape[6 + d] = static_cast<float>(L3 * e3[d]);
    }
}

}  // namespace fragment
