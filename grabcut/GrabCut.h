#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "segment/SegmentParams.h"
#include "segment/GridFlowGraph.h"
#include "segment/Gmm.h"
#include "segment/IntImage.h"
#include "segment/Segment.h"

// Iterated graph cuts over two colour mixtures, refined by the active contour.
class CGrabCut : public CSegment {
public:
    // How many passes of model fitting and cutting a run makes. Fixed: the
    // classic five (a pass that changes no label ends the run early, since every
    // later pass would repeat it). UntilStable: until a pass changes no label,
    // bounded by MaxPasses, because float ties can make labellings of equal
    // cost alternate for ever.
    enum class PassRule { Fixed, UntilStable };
    static constexpr int DefaultPasses = 5;
    static constexpr int MaxPasses = 50;

    CGrabCut(const cv::Mat& frame, SegmentParams params);
    ~CGrabCut() override;

    void Segment(bool incremental) override;
    void SegmentVariant(bool incremental) override;
    void SetSeeds(const cv::Mat& seedImage) override;
    void SetParameters(const SegmentParams& params) override;
    void SetPassRule(PassRule rule) { m_passRule = rule; }
    // Whether a pass starts its max-flow from the flow of the pass before
    // (the same cut, found from there) or from zero.
    void SetReuseFlow(bool reuse) { m_reuseFlow = reuse; }
    ColourModels FinalColourModels() const override;

    // Labels from the trimap and the latest cut; returns the number of changed pixels.
    int UpdateHardSegmentation();

    // Per pixel: (x-1, y+1), (x, y+1), (x+1, y+1), (x+1, y).
    struct NLinks {
        float w[4];
    };

protected:
    void ComputeBeta();
    float ComputeNLink(int x1, int y1, int x2, int y2) const;
    void ComputeNLinks();
    int RefineOnce();
    // Builds the pixel graph with its neighbour links on first use, then (every
    // pass) rewrites only the terminal links from the current colour models.
    void BuildGraph();
    // All terminal links, or (changesOnly) what the current costs add to the ones set last.
    void SetTerminalLinks(bool changesOnly);
    void ComputeAlpha();
    // Drops the mask's pieces (8-connected) that hold no foreground seed: the
    // colour models take a look-alike anywhere in the frame, and a user who
    // clicked one object does not want a second one cut out with it.
    void KeepSeededPieces();
    void Refine(const CGmm& seedBackground, const CGmm& seedForeground, float score);

    // Init map (CV_32FC1) from m_mask and the seed-model probability; `before`
    // receives the foreground colours on grey.
    cv::Mat BuildInitMap(cv::Mat& before) const;
    // Blends the frame's and the probability map's edge maps by the separation
    // score and marks the boundary seeds; g2 is clipped in place.
    static cv::Mat CombineEdgeMaps(const cv::Mat& g1, cv::Mat& g2, float score, const cv::Mat& seedMap);

    int fgCount;
    int bgCount;
    double m_lambda;
    int width;
    int height;
    IntImage m_trimap;
    IntImage m_components;
    IntImage m_hardSegmentation;
    CGmm m_backgroundGmm;
    CGmm m_foregroundGmm;
    float m_beta = 0;
    float m_hardCapacity = 0;
    std::vector<NLinks> m_nLinks;
    std::unique_ptr<CGridFlowGraph> m_graph;
    std::vector<float> m_sourceCost; // per pixel, for the unknown pixels of the trimap
    std::vector<float> m_sinkCost;
    std::vector<float> m_previousSourceCost; // the costs the graph holds, when a pass reuses its flow
    std::vector<float> m_previousSinkCost;
    bool m_reuseFlow = true;
    cv::Mat m_probabilityImage;
    PassRule m_passRule = PassRule::Fixed;
    bool m_modelsFitted = false;
    int m_maxPasses = MaxPasses;
};
