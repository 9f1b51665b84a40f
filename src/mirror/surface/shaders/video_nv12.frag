#version 440

// The picture from two planes: luma in yPlane, chroma as UV pairs in uvPlane. yuvToRgb holds
// the stream's matrix and range.

layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 yuvToRgb;
    float qt_Opacity;
};

layout(binding = 1) uniform sampler2D yPlane;
layout(binding = 2) uniform sampler2D uvPlane;

void main()
{
    vec4 yuv = vec4(texture(yPlane, texCoord).r, texture(uvPlane, texCoord).rg, 1.0);
    fragColor = vec4(clamp((yuvToRgb * yuv).rgb, 0.0, 1.0), 1.0) * qt_Opacity;
}
