#include "imaging/SubtreeSplit.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <new>

#include "imaging/CholmodShared.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info);
void dlauum_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dtrmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx);
}

namespace {

constexpr signed char kTop = 2;

// The top is dense: past this many columns its cubic steps cost more than the
// second core gains, and its blocks take tens of megabytes.
constexpr int kMaxTopColumns = 2500;
// A cut is taken only when its longer path is at most this share of the whole.
constexpr double kWorthwhileShare = 0.8;
// The parts hold their own analyses and workspaces beside the numbers: some
// 40 MB more at 854 x 480, over 100 MB at 1920 x 1080. Larger factors (frames
// beyond about 1.3 megapixels, whose presses take seconds anyway) stay whole,
// so that a 1920 x 1080 frame keeps within the memory it had.
constexpr double kMaxSplitFactorBytes = 640.0 * 1048576.0;

// Rough cost of eliminating a column with `count` entries in the factor: its
// updates to the later columns, plus a share per entry for gathering and
// scattering them, which is most of the time on a grid's small fronts.
double ColumnWork(double count)
{
    return count * count + 40.0 * count;
}

struct Cut {
    std::vector<signed char> label; // per column of the factor: part 0, 1 or the top
    int topColumns = 0;
};

// On the elimination tree (parent[k] > k, -1 for a root), moves the heaviest
// open subtree's root into the top until the open subtrees deal into two parts
// of about equal work, and keeps the step whose estimated longer path is
// shortest.
bool PlanCut(int n, const int* parent, const int* counts, Cut& cut)
{
    std::vector<double> subtree(static_cast<size_t>(n), 0.0);
    std::vector<int> firstChild(static_cast<size_t>(n), -1);
    std::vector<int> nextSibling(static_cast<size_t>(n), -1);
    std::vector<int> open;
    for (int k = 0; k < n; ++k) {
        subtree[k] += ColumnWork(counts[k]);
        const int p = parent[k];
        if (p < 0) {
            open.push_back(k);
            continue;
        }
        if (p <= k || p >= n)
            return false; // not an elimination tree
        subtree[p] += subtree[k];
        nextSibling[k] = firstChild[p];
        firstChild[p] = k;
    }
    double whole = 0.0;
    for (const int k : open)
        whole += subtree[k];

    std::vector<int> moved;
    double bestShare = kWorthwhileShare;
    size_t bestMoved = 0;
    std::vector<std::pair<int, int>> bestBins; // (open root, part)
    bool found = false;
    for (;;) {
        std::sort(open.begin(), open.end(), [&](int a, int b) { return subtree[a] > subtree[b]; });
        double bin[2] = {0.0, 0.0};
        std::vector<std::pair<int, int>> bins;
        for (const int k : open) {
            const int to = bin[0] <= bin[1] ? 0 : 1;
            bin[to] += subtree[k];
            bins.emplace_back(k, to);
        }
        // The top's dense steps: a third of t^3 each, the part's own top
        // factorisation and product beside the other part's, then T's. Dense
        // blocks run some four times the grid's small fronts' rate per flop.
        const double t = static_cast<double>(moved.size());
        const double share = (std::max(bin[0], bin[1]) + 0.25 * t * t * t) / whole;
        if (bin[0] > 0.0 && bin[1] > 0.0 && share < bestShare) {
            bestShare = share;
            bestMoved = moved.size();
            bestBins = bins;
            found = true;
        }
        if (open.empty() || std::max(bin[0], bin[1]) <= 0.52 * (bin[0] + bin[1]) ||
            static_cast<int>(moved.size()) >= kMaxTopColumns)
            break;
        const int k = open.front();
        open.erase(open.begin());
        moved.push_back(k);
        for (int c = firstChild[k]; c >= 0; c = nextSibling[c])
            open.push_back(c);
    }
    if (!found)
        return false;

    cut.label.assign(static_cast<size_t>(n), -1);
    cut.topColumns = static_cast<int>(bestMoved);
    for (size_t k = 0; k < bestMoved; ++k)
        cut.label[moved[k]] = kTop;
    for (const auto& [k, to] : bestBins)
        cut.label[k] = static_cast<signed char>(to);
    // A parent comes after its children: each column below an open root takes
    // its parent's part.
    for (int k = n - 1; k >= 0; --k)
        if (cut.label[k] < 0)
            cut.label[k] = cut.label[parent[k]];
    return true;
}

} // namespace

SubtreeSplit::Part::Part()
{
    cholmod_start(&common);
    common.print = 0; // the whole factor's log speaks for the parts
}

SubtreeSplit::Part::~Part()
{
    for (cholmod_dense** d : {&x, &y, &e})
        if (*d)
            cholmod_free_dense(d, &common);
    if (factor)
        cholmod_free_factor(&factor, &common);
    cholmod_finish(&common);
}

SubtreeSplit::~SubtreeSplit() = default;

std::unique_ptr<SubtreeSplit> SubtreeSplit::Make(const CompressedColumnMatrix& a, const int* ordering,
                                                 const int* parent, const int* columnCounts,
                                                 const CholeskyOptions& options, double factorBytes)
{
    const int n = a.n;
    if (!ordering || !columnCounts || n < std::max(options.splitMinimumColumns, 1) ||
        factorBytes > kMaxSplitFactorBytes)
        return nullptr;
    auto split = std::make_unique<SubtreeSplit>();
    SubtreeSplit& sp = *split;
    Cut cut;
    std::vector<int> tree;
    if (!parent) {
        // The elimination tree of A in the analysed order, from the upper
        // triangle of the permuted matrix.
        cholmod_common& c = sp.m_parts[0].common;
        cholmod_sparse view = LowerTriangleView(a);
        cholmod_sparse* upper = cholmod_ptranspose(&view, 0, const_cast<int*>(ordering), nullptr, 0, &c);
        tree.resize(static_cast<size_t>(n));
        const bool found = upper && cholmod_etree(upper, tree.data(), &c);
        if (upper)
            cholmod_free_sparse(&upper, &c);
        cholmod_free_work(&c);
        if (!found)
            return nullptr;
        parent = tree.data();
    }
    if (!PlanCut(n, parent, columnCounts, cut))
        return nullptr;
    sp.m_n = n;
    sp.m_top = cut.topColumns;
    sp.m_label.assign(static_cast<size_t>(n), 0);
    sp.m_place.assign(static_cast<size_t>(n), 0);
    size_t sizes[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k)
        ++sizes[cut.label[k]];
    for (int b = 0; b < 2; ++b)
        sp.m_parts[b].columns.reserve(sizes[b] + sizes[kTop]);
    sp.m_topColumns.reserve(sizes[kTop]);
    // Each part keeps the whole order: its subtrees fill in exactly as they
    // would in the whole factor.
    for (int k = 0; k < n; ++k) {
        const int column = ordering[k];
        const signed char label = cut.label[k];
        sp.m_label[column] = label;
        if (label == kTop) {
            sp.m_place[column] = static_cast<int>(sp.m_topColumns.size());
            sp.m_topColumns.push_back(column);
        } else {
            sp.m_place[column] = static_cast<int>(sp.m_parts[label].columns.size());
            sp.m_parts[label].columns.push_back(column);
        }
    }
    for (Part& part : sp.m_parts)
        part.columns.insert(part.columns.end(), sp.m_topColumns.begin(), sp.m_topColumns.end());

    int codes[2] = {kSolverSuccess, kSolverSuccess};
    const auto analyse = [&](int b) {
        Part& part = sp.m_parts[b];
        CompressedColumnMatrix local;
        if (!sp.BuildPartMatrix(a, b, local)) {
            codes[b] = kSolverError;
            return;
        }
        cholmod_common& c = part.common;
        ApplyFactorLayout(c, true);
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_NATURAL;
        c.postorder = 0; // the top must stay last
        cholmod_sparse view = LowerTriangleView(local);
        part.factor = cholmod_analyze(&view, &c);
        if (!part.factor || c.status < CHOLMOD_OK || !part.factor->is_super)
            codes[b] = SolverCodeOf(c.status);
    };
    try {
        tbb::parallel_invoke([&] { analyse(0); }, [&] { analyse(1); });
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (codes[0] != kSolverSuccess || codes[1] != kSolverSuccess)
        return nullptr;
    return split;
}

double SubtreeSplit::EstimatedBytes() const
{
    double bytes = 0.0;
    for (const Part& part : m_parts) {
        bytes += SupernodalFactorBytes(*part.factor) + 40.0 * static_cast<double>(part.factor->n);
    }
    // Each part's matrix, and the top's dense blocks.
    const double m = m_top;
    return bytes + 12.0 * 2.0 * static_cast<double>(m_n) * 5.0 + 8.0 * 4.0 * m * m;
}

int SubtreeSplit::LocalIndex(int column, int part) const
{
    const signed char label = m_label[column];
    if (label == kTop)
        return static_cast<int>(m_parts[part].columns.size()) - m_top + m_place[column];
    return label == part ? m_place[column] : -1;
}

bool SubtreeSplit::BuildPartMatrix(const CompressedColumnMatrix& a, int part, CompressedColumnMatrix& local) const
{
    const int np = static_cast<int>(m_parts[part].columns.size());
    local.m = np;
    local.n = np;
    local.colptr.assign(static_cast<size_t>(np) + 1, 0);
    // Two passes over A's lower triangle: count, then place each entry in the
    // column of its earlier end.
    for (int pass = 0; pass < 2; ++pass) {
        Array<int> next;
        if (pass == 1) {
            for (int j = 0; j < np; ++j)
                local.colptr[j + 1] += local.colptr[j];
            local.rowind.resize(static_cast<size_t>(local.colptr[np]));
            local.values.resize(static_cast<size_t>(local.colptr[np]));
            next.assign(local.colptr.begin(), local.colptr.end() - 1);
        }
        for (int j = 0; j < a.n; ++j) {
            const int lj = LocalIndex(j, part);
            for (int k = a.colptr[j]; k < a.colptr[j + 1]; ++k) {
                const int r = a.rowind[k];
                if (r < j)
                    continue; // above the diagonal: not part of the matrix
                const int lr = LocalIndex(r, part);
                if (lr < 0 || lj < 0) {
                    // An entry between the two parts: not the analysed pattern.
                    if ((m_label[r] != kTop && m_label[j] != kTop && m_label[r] != m_label[j]))
                        return false;
                    continue;
                }
                const int column = std::min(lr, lj);
                if (pass == 0) {
                    ++local.colptr[column + 1];
                } else {
                    const int at = next[column]++;
                    local.rowind[at] = std::max(lr, lj);
                    local.values[at] = a.values[k];
                }
            }
        }
    }
    local.flags = TAUCS_DOUBLE | TAUCS_SYMMETRIC | TAUCS_LOWER;
    return true;
}

int SubtreeSplit::FactorPart(const CompressedColumnMatrix& a, int b)
{
    Part& part = m_parts[b];
    cholmod_common& c = part.common;
    {
        CompressedColumnMatrix local;
        if (!BuildPartMatrix(a, b, local))
            return kSolverError;
        cholmod_sparse view = LowerTriangleView(local);
        const int code = FactorisationCode(cholmod_factorize(&view, part.factor, &c), c, *part.factor);
        if (code != kSolverSuccess)
            return code;
    }
    // CHOLMOD keeps its frame-sized workspace for the next call; the part's
    // next call is a press away.
    cholmod_free_work(&c);
    const int m = m_top;
    const cholmod_factor& L = *part.factor;
    const int first = static_cast<int>(L.n) - m;
    part.trailing.assign(static_cast<size_t>(m) * m, 0.0);
    const int* super = static_cast<const int*>(L.super);
    const int* pi = static_cast<const int*>(L.pi);
    const int* px = static_cast<const int*>(L.px);
    const int* ls = static_cast<const int*>(L.s);
    const double* lx = static_cast<const double*>(L.x);
    for (int s = 0; s < static_cast<int>(L.nsuper); ++s) {
        if (super[s + 1] <= first)
            continue;
        const int rows = pi[s + 1] - pi[s];
        for (int k = std::max(super[s], first); k < super[s + 1]; ++k) {
            const int j = k - super[s];
            const double* column = lx + px[s] + static_cast<size_t>(j) * rows;
            for (int at = j; at < rows; ++at)
                part.trailing[static_cast<size_t>(ls[pi[s] + at] - first) + static_cast<size_t>(k - first) * m] =
                    column[at];
        }
    }
    // Pb = Lb Lb^T of the trailing block. With J the reversal, J Lb J is upper
    // triangular, and LAPACK's lauum forms U U^T in a third of a general
    // product's work; Pb is read back mirrored.
    part.product.assign(static_cast<size_t>(m) * m, 0.0);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i <= j; ++i)
            part.product[static_cast<size_t>(i) + static_cast<size_t>(j) * m] =
                part.trailing[static_cast<size_t>(m - 1 - i) + static_cast<size_t>(m - 1 - j) * m];
    if (m > 0) {
        int info = 0;
        dlauum_("U", &m, part.product.data(), &m, &info);
    }
    return kSolverSuccess;
}

int SubtreeSplit::Factor(const CompressedColumnMatrix& a)
{
    m_valid = false;
    if (a.n != m_n)
        return kSolverError;
    try {
        int codes[2] = {kSolverSuccess, kSolverSuccess};
        tbb::parallel_invoke([&] { codes[0] = FactorPart(a, 0); }, [&] { codes[1] = FactorPart(a, 1); });
        for (const int code : codes)
            if (code != kSolverSuccess)
                return code;
        const int m = m_top;
        if (m > 0) {
            // T = P0 + P1 - S. The products are stored reversed (see FactorPart):
            // reversing the whole array undoes that, in the first product's memory.
            m_schur = std::move(m_parts[0].product);
            std::reverse(m_schur.begin(), m_schur.end());
            const Array<double>& second = m_parts[1].product;
            const size_t last = static_cast<size_t>(m) * m - 1;
            for (int j = 0; j < m; ++j)
                for (int i = j; i < m; ++i) {
                    const size_t at = static_cast<size_t>(i) + static_cast<size_t>(j) * m;
                    m_schur[at] += second[last - at];
                }
            Array<double>().swap(m_parts[1].product);
            for (const int column : m_topColumns) {
                for (int k = a.colptr[column]; k < a.colptr[column + 1]; ++k) {
                    const int r = a.rowind[k];
                    if (r < column || m_label[r] != kTop)
                        continue;
                    const int i = std::max(m_place[r], m_place[column]);
                    const int j = std::min(m_place[r], m_place[column]);
                    m_schur[static_cast<size_t>(i) + static_cast<size_t>(j) * m] -= a.values[k];
                }
            }
            int info = 0;
            dpotrf_("L", &m, m_schur.data(), &m, &info);
            if (info != 0)
                return info > 0 ? kSolverNotPositiveDefinite : kSolverError;
        }
    } catch (const std::bad_alloc&) {
        return kSolverNoMemory;
    }
    m_valid = true;
    return kSolverSuccess;
}

// Forward substitution of part b with the top's right-hand side left at zero:
// the trailing block then holds -(the part's contribution to the top). False
// when CHOLMOD could not solve (its status tells why).
bool SubtreeSplit::ForwardPart(const double* b, int p, double* contribution) const
{
    const Part& part = m_parts[p];
    const int np = static_cast<int>(part.columns.size());
    const int first = np - m_top;
    part.rhs.assign(static_cast<size_t>(np), 0.0);
    for (int l = 0; l < first; ++l)
        part.rhs[l] = b[part.columns[l]];
    cholmod_dense in = ColumnView(part.rhs.data(), np);
    if (!cholmod_solve2(CHOLMOD_L, part.factor, &in, nullptr, &part.x, nullptr, &part.y, &part.e, &part.common))
        return false;
    const double* y = static_cast<const double*>(part.x->x);
    std::copy(y, y + np, part.rhs.begin());
    const int m = m_top;
    if (m == 0)
        return true;
    std::copy(y + first, y + np, contribution);
    const int one = 1;
    dtrmv_("L", "N", "N", &m, part.trailing.data(), &m, contribution, &one);
    return true;
}

// Backward substitution of part b once the top's values are known; false as
// above.
bool SubtreeSplit::BackwardPart(const double* top, int p, double* x) const
{
    const Part& part = m_parts[p];
    const int np = static_cast<int>(part.columns.size());
    const int first = np - m_top;
    const int m = m_top;
    if (m > 0) {
        std::copy(top, top + m, part.rhs.begin() + first);
        const int one = 1;
        dtrmv_("L", "T", "N", &m, part.trailing.data(), &m, part.rhs.data() + first, &one);
    }
    cholmod_dense in = ColumnView(part.rhs.data(), np);
    if (!cholmod_solve2(CHOLMOD_Lt, part.factor, &in, nullptr, &part.x, nullptr, &part.y, &part.e, &part.common))
        return false;
    const double* solution = static_cast<const double*>(part.x->x);
    for (int l = 0; l < first; ++l)
        x[part.columns[l]] = solution[l];
    return true;
}

int SubtreeSplit::Solve(const double* b, double* x) const
{
    if (!m_valid)
        return kSolverError;
    const int m = m_top;
    try {
        std::vector<double> contribution[2] = {std::vector<double>(static_cast<size_t>(m)),
                                               std::vector<double>(static_cast<size_t>(m))};
        bool solved[2] = {false, false};
        tbb::parallel_invoke([&] { solved[0] = ForwardPart(b, 0, contribution[0].data()); },
                             [&] { solved[1] = ForwardPart(b, 1, contribution[1].data()); });
        for (int p = 0; p < 2; ++p)
            if (!solved[p])
                return SolverCodeOf(m_parts[p].common.status);
        std::vector<double> top(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i)
            top[i] = b[m_topColumns[i]] + contribution[0][i] + contribution[1][i];
        if (m > 0) {
            const int one = 1;
            int info = 0;
            dpotrs_("L", &m, &one, m_schur.data(), &m, top.data(), &m, &info);
            if (info != 0)
                return kSolverError;
        }
        tbb::parallel_invoke([&] { solved[0] = BackwardPart(top.data(), 0, x); },
                             [&] { solved[1] = BackwardPart(top.data(), 1, x); });
        for (int p = 0; p < 2; ++p)
            if (!solved[p])
                return SolverCodeOf(m_parts[p].common.status);
        for (int i = 0; i < m; ++i)
            x[m_topColumns[i]] = top[i];
    } catch (const std::bad_alloc&) {
        return kSolverNoMemory;
    }
    return kSolverSuccess;
}

void SubtreeSplit::DropValues()
{
    m_valid = false;
    for (Part& part : m_parts) {
        for (cholmod_dense** d : {&part.x, &part.y, &part.e})
            if (*d)
                cholmod_free_dense(d, &part.common);
        cholmod_factor* L = part.factor;
        if (L && L->xtype != CHOLMOD_PATTERN)
            cholmod_change_factor(CHOLMOD_PATTERN, L->is_ll, L->is_super, 1, 1, L, &part.common);
        Array<double>().swap(part.trailing);
        Array<double>().swap(part.product);
        Array<double>().swap(part.rhs);
    }
    Array<double>().swap(m_schur);
}
