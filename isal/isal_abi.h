/* SPDX-License-Identifier: MIT */
// The erasure-code functions of ISA-L's ABI that libisal.so.2 (this folder's
// library) provides, with ISA-L's signatures, over GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D).  Internal: programs reach
// these through ISA-L's own header or by dlsym.  Every function checks its
// arguments: on a null pointer, a count below 1 or a length outside the
// function's rule it writes nothing, and one returning int returns nonzero.
#pragma once

#if defined(__GNUC__)
#define ZEVDI_ISAL_API __attribute__((visibility("default")))
#else
#define ZEVDI_ISAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Product and inverse in GF(2^8); gf_inv(0) is 0.
ZEVDI_ISAL_API unsigned char gf_mul(unsigned char a, unsigned char b);
ZEVDI_ISAL_API unsigned char gf_inv(unsigned char a);

// m x k generator matrices, the identity on their first k rows.  Below it the
// Vandermonde rows a[k i + j] = g^j with g = 2^(i - k), or the Cauchy rows
// a[k i + j] = 1 / (i ^ j), for k <= i < m.
ZEVDI_ISAL_API void gf_gen_rs_matrix(unsigned char* a, int m, int k);
ZEVDI_ISAL_API void gf_gen_cauchy1_matrix(unsigned char* a, int m, int k);

// out = in^-1 for an n x n matrix; in is destroyed.  0 on success, -1 when
// in is singular.
ZEVDI_ISAL_API int gf_invert_matrix(unsigned char* in, unsigned char* out, const int n);

// The 32-byte table of each coefficient a[k i + j] at g_tbls + 32 (k i + j).
ZEVDI_ISAL_API void ec_init_tables(int k, int rows, unsigned char* a, unsigned char* g_tbls);

// coding[i][b] = sum over j < k of c_ij data[j][b], for i < rows and b < len.
ZEVDI_ISAL_API void ec_encode_data(int len, int k, int rows, unsigned char* g_tbls, unsigned char** data,
                                   unsigned char** coding);

// coding[i][b] ^= c_{i, vec_i} data[b], for i < rows and b < len.
ZEVDI_ISAL_API void ec_encode_data_update(int len, int k, int rows, int vec_i, unsigned char* g_tbls,
                                          unsigned char* data, unsigned char** coding);

// The table of c: {c 0x00, c 0x01, ..., c 0x0f}, {c 0x00, c 0x10, ..., c 0xf0}.
ZEVDI_ISAL_API void gf_vect_mul_init(unsigned char c, unsigned char* gftbl);

// dest = c src over len bytes, len a positive multiple of 32; returns 0, or
// nonzero for any other length.
ZEVDI_ISAL_API int gf_vect_mul(int len, unsigned char* gftbl, void* src, void* dest);

#ifdef __cplusplus
}
#endif
