from django.shortcuts import render
from django.urls import reverse_lazy

from catalog.models import Book


def book_list(request):
    books = Book.objects.filter(title__icontains=request.GET.get("q", ""))
    if books:
        count = len(books)
    else:
        count = 0
    return render(request, "catalog/book_list.html", {"books": books, "count": count})


def book_detail(request, pk):
    book = Book.objects.get(pk=pk)
    others = Book.objects.filter(author=book.author)
    context = {
        "book": book,
        "author_id": book.author.pk,
        "has_others": others.count() > 0,
        "back": reverse_lazy("book-list"),
    }
    return render(request, "catalog/book_detail.html", context)
