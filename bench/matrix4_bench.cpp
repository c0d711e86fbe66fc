// Matrix products and matrix-vector products of the drawing layer, beside the same work in
// GLM as a baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "math/matrix4.h"

namespace {

void BM_CMatrix4fProduct(benchmark::State& state)
{
    const CMatrix4f a = CMatrix4f::makeRotation(CAngle(30, os_degrees), 1, 2, 3).translate(4, 5, 6);
    const CMatrix4f b = CMatrix4f::ortho2D(0, 800, 600, 0, -1, 1);
    for (auto _ : state) {
        CMatrix4f c = a * b;
        benchmark::DoNotOptimize(c.m);
    }
}
BENCHMARK(BM_CMatrix4fProduct);

void BM_GlmProductBaseline(benchmark::State& state)
{
    const glm::mat4 a = glm::translate(glm::rotate(glm::mat4(1.0f), 0.5f, glm::normalize(glm::vec3(1, 2, 3))), glm::vec3(4, 5, 6));
    const glm::mat4 b = glm::ortho(0.0f, 800.0f, 600.0f, 0.0f, -1.0f, 1.0f);
    for (auto _ : state) {
        glm::mat4 c = a * b;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_GlmProductBaseline);

void BM_CMatrix4fTimesVector(benchmark::State& state)
{
    const CMatrix4f a = CMatrix4f::makeRotation(CAngle(30, os_degrees), 1, 2, 3).translate(4, 5, 6);
    CVector4<float> v(1, 2, 3, 1);
    for (auto _ : state) {
        v = a.multiply(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_CMatrix4fTimesVector);

void BM_GlmTimesVectorBaseline(benchmark::State& state)
{
    const glm::mat4 a = glm::translate(glm::rotate(glm::mat4(1.0f), 0.5f, glm::normalize(glm::vec3(1, 2, 3))), glm::vec3(4, 5, 6));
    glm::vec4 v(1, 2, 3, 1);
    for (auto _ : state) {
        v = a * v;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_GlmTimesVectorBaseline);

} // namespace
