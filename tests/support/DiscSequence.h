#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// A small synthetic sequence for propagation tests: a textured disc moving
// over a textured background, its texture moving with it so that optical flow
// can follow it. Frames, true masks and seeds are made on demand.

namespace disc {

inline constexpr int kWidth = 120;
inline constexpr int kHeight = 90;
inline constexpr int kRadius = 16;

// Smooth random texture around a base colour, the same for the same seed.
inline cv::Mat Texture(cv::Size size, cv::Scalar base, uint64 seed)
{
    cv::Mat noise(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(90));
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.2);
    cv::Mat out(size, CV_8UC3, base);
    cv::add(out, noise, out);
    return out;
}

// A textured disc over a textured background, moving by `step` pixels a frame
// from `start`; the disc's texture moves with it, so the flow can follow it.
class CDiscSequence {
public:
    CDiscSequence(cv::Point2d start, cv::Point2d step) : m_start(start), m_step(step)
    {
        m_background = Texture({kWidth, kHeight}, cv::Scalar(70, 120, 40), 7);
        m_disc = Texture({2 * kRadius + 1, 2 * kRadius + 1}, cv::Scalar(30, 40, 150), 11);
    }
    cv::Point Centre(int n) const
    {
        return {cvRound(m_start.x + n * m_step.x), cvRound(m_start.y + n * m_step.y)};
    }
    cv::Mat Mask(int n) const
    {
        cv::Mat mask = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
        cv::circle(mask, Centre(n), kRadius, cv::Scalar(255), cv::FILLED);
        return mask;
    }
    cv::Mat Frame(int n) const
    {
        cv::Mat frame = m_background.clone();
        const cv::Point c = Centre(n);
        for (int r = -kRadius; r <= kRadius; ++r)
            for (int q = -kRadius; q <= kRadius; ++q) {
                const int x = c.x + q, y = c.y + r;
                if (q * q + r * r <= kRadius * kRadius && x >= 0 && y >= 0 && x < kWidth && y < kHeight)
                    frame.at<cv::Vec3b>(y, x) = m_disc.at<cv::Vec3b>(r + kRadius, q + kRadius);
            }
        return frame;
    }
    // Red inside the mask shrunk by 4 px, blue outside it grown by 4 px.
    cv::Mat Seeds(int n) const
    {
        const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
        cv::Mat fg, bg;
        cv::erode(Mask(n), fg, k);
        cv::erode(~Mask(n), bg, k);
        cv::Mat seeds = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
        seeds.setTo(cv::Scalar(0, 0, 255), fg);
        seeds.setTo(cv::Scalar(255, 0, 0), bg);
        return seeds;
    }

private:
    cv::Point2d m_start, m_step;
    cv::Mat m_background, m_disc;
};

inline double IoU(const cv::Mat& a, const cv::Mat& b)
{
    const double u = cv::countNonZero(a | b);
    return u == 0 ? 1.0 : cv::countNonZero(a & b) / u;
}

} // namespace disc
