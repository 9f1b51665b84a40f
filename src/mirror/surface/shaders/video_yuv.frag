#version 440

// The picture from its planes: luma in yPlane, chroma either in uPlane and vPlane or, when
// `interleaved`, as UV pairs in uPlane. yuvToRgb holds the stream's matrix and range.

layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 yuvToRgb;
    float qt_Opacity;
    int interleaved;
};

layout(binding = 1) uniform sampler2D yPlane;
layout(binding = 2) uniform sampler2D uPlane;
layout(binding = 3) uniform sampler2D vPlane;

void main()
{
    float y = texture(yPlane, texCoord).r;
    vec2 uv = interleaved != 0 ? texture(uPlane, texCoord).rg
                               : vec2(texture(uPlane, texCoord).r, texture(vPlane, texCoord).r);
    vec3 rgb = clamp((yuvToRgb * vec4(y, uv, 1.0)).rgb, 0.0, 1.0);
    fragColor = vec4(rgb, 1.0) * qt_Opacity;
}
